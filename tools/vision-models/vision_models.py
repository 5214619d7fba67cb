#!/usr/bin/python3
"""Builds the detection models the application runs.

  vision_models.py build --hands HANDS.tgz --faces FACES.tgz --out DIR
      takes the TFLite models out of the two npm packages (the palm models
      sit inside a packed asset file, at fixed byte ranges) and writes, for
      each model, DIR/<model>.xnngraph (the graph the XNNPACK runner reads),
      DIR/<model>.onnx (for OpenCV's DNN module, the fall-back) and
      DIR/<model>.tflite (the original, for the tests).
  vision_models.py convert MODEL.tflite MODEL.onnx
  vision_models.py graph MODEL.tflite MODEL.xnngraph
  vision_models.py check MODEL.onnx...
      runs the ONNX checker (with shape inference) on converted models; the
      conversion runs it on every model it writes.
  vision_models.py evaluate MODEL.tflite INPUT.f32 OUTPUT_PREFIX
      runs the TFLite model with the plain NHWC evaluator on a raw float32
      input and writes each output as OUTPUT_PREFIX<k>.f32: the reference
      the converted models are tested against.

Run it with Debian's /usr/bin/python3 (python3-onnx, python3-flatbuffers,
python3-numpy).
"""

import os
import sys
import tarfile
import tempfile

import numpy as np
import onnx

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import graph_writer  # noqa: E402
import onnx_writer  # noqa: E402
import reference  # noqa: E402
import tflite  # noqa: E402

# (package, member, first byte, end byte or None, model name). The hands
# package holds a full and a lite version of both hand models; the lite ones
# are used, as hand detection has to keep up with the camera on two threads.
MODELS = [
    ("hands", "package/hands_solution_packed_assets.data", 2341291, 4326731, "palm_detection_lite"),
    ("hands", "package/hand_landmark_lite.tflite", 0, None, "hand_landmark_lite"),
    ("faces", "package/face_detection_short_range.tflite", 0, None, "face_detection_short_range"),
]


def read_member(package, member):
    with tarfile.open(package, "r:gz") as archive:
        f = archive.extractfile(member)
        if f is None:
            raise ValueError("%s has no %s" % (package, member))
        return f.read()


def write_atomically(path, data):
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".part-")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)


def convert_bytes(data, name):
    model = onnx_writer.convert(tflite.Model(data), name)
    check(model, name)
    return model.SerializeToString()


def check(model, name):
    """Raises ValueError unless `model` is valid ONNX for the opset it declares."""
    try:
        onnx.checker.check_model(model, full_check=True)
    except (onnx.checker.ValidationError, onnx.shape_inference.InferenceError) as error:
        raise ValueError("%s is not valid ONNX: %s" % (name, error))


def build(args):
    opts = dict(zip(args[0::2], args[1::2]))
    packages = {"hands": opts["--hands"], "faces": opts["--faces"]}
    out = opts["--out"]
    os.makedirs(out, exist_ok=True)
    for package, member, start, end, name in MODELS:
        data = read_member(packages[package], member)[start:end]
        if data[4:8] != b"TFL3":
            raise ValueError("%s of %s is not a TFLite model" % (name, packages[package]))
        write_atomically(os.path.join(out, name + ".tflite"), data)
        write_atomically(os.path.join(out, name + ".onnx"), convert_bytes(data, name))
        write_atomically(os.path.join(out, name + ".xnngraph"), graph_writer.convert(tflite.Model(data)))
        print("vision_models: %s.onnx, %s.xnngraph" % (name, name))


def evaluate(args):
    model = tflite.Model(open(args[0], "rb").read())
    shape = model.tensors[model.inputs[0]].shape
    x = np.fromfile(args[1], dtype=np.float32).reshape(shape)
    for k, y in enumerate(reference.evaluate(model, [x])):
        np.ascontiguousarray(y, dtype=np.float32).tofile("%s%d.f32" % (args[2], k))


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[1], argv[2:]
    try:
        if command == "build":
            build(args)
        elif command == "convert":
            data = open(args[0], "rb").read()
            write_atomically(args[1], convert_bytes(data, os.path.basename(args[0])))
        elif command == "graph":
            write_atomically(args[1], graph_writer.convert(tflite.Model(open(args[0], "rb").read())))
        elif command == "check":
            for path in args:
                check(onnx.load(path), os.path.basename(path))
                print("vision_models: %s is valid ONNX" % os.path.basename(path))
        elif command == "evaluate":
            evaluate(args)
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (OSError, ValueError, KeyError, tarfile.TarError) as error:
        print("vision_models: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
