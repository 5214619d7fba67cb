"""TFLite model -> the flat graph file the application's XNNPACK runner reads.

The runner maps each node straight onto one XNNPACK subgraph node, so every
TFLite detail is settled here: half-precision weights are widened, "SAME"
padding becomes explicit per-side padding, fused activations become output
bounds, a mean over height and width becomes a global average pool, and a
concatenation of graph outputs along their outermost non-unit axis becomes
a list of parts the runner lays one after another (XNNPACK of this version
has no concatenation node).

File layout, every field a little-endian 32-bit word:

  "LFXG" version
  tensor_count, then per tensor:
      rank dims[rank] has_data [float32 data[product of dims]]
  input_count input_ids[input_count]
  output_count, then per output: part_count part_ids[part_count]
  node_count, then per node:
      kind input_count input_ids[input_count] output_id
      int_count ints[int_count] (signed) output_min output_max (float32)

An absent optional input (a convolution without bias) is 0xFFFFFFFF.
"""

import struct

import numpy as np

import tflite

MAGIC = b"LFXG"
VERSION = 1
ABSENT = 0xFFFFFFFF

# Node kinds; keep in step with platform/vision/ModelGraph.h.
CONVOLUTION = 1        # ints: pad top right bottom left, kernel h w, stride h w, dilation h w, groups, in, out
DEPTHWISE = 2          # ints: pad top right bottom left, kernel h w, stride h w, dilation h w, multiplier, channels
ADD = 3
PRELU = 4
MAX_POOL = 5           # ints: pad top right bottom left, pool h w, stride h w
CONSTANT_PAD = 6       # ints: before[rank], after[rank]
RESIZE_BILINEAR = 7    # ints: height width mode (0 half-pixel centres, 1 aligned corners, 2 legacy)
RESHAPE = 8            # ints: the new shape
GLOBAL_AVERAGE_POOL = 9
FULLY_CONNECTED = 10   # flattens its input to [elements / in, in]
SIGMOID = 11
CLAMP = 12

INF = float("inf")
BOUNDS = {0: (-INF, INF), None: (-INF, INF), 1: (0.0, INF), 3: (0.0, 6.0)}


def _bounds(activation):
    if activation not in BOUNDS:
        raise ValueError("unsupported activation %d" % activation)
    return BOUNDS[activation]


class Writer:
    def __init__(self, model):
        self.model = model
        self.consts = {}     # TFLite tensor index -> float32 constant
        self.shapes = {}     # TFLite tensor index -> shape as the runner sees it
        self.ids = {}        # TFLite tensor index -> graph tensor id
        self.tensors = []    # (shape, data or None)
        self.nodes = []
        self.concats = {}    # TFLite tensor index -> parts it is laid out from

    def shape(self, index):
        return self.shapes.get(index, self.model.tensors[index].shape)

    def tensor(self, index):
        if index < 0:
            return ABSENT
        if index not in self.ids:
            if index in self.concats:
                raise ValueError("a concatenation feeds a node; only graph outputs may be concatenated")
            data = self.consts.get(index)
            shape = list(data.shape) if data is not None else self.shape(index)
            self.ids[index] = len(self.tensors)
            self.tensors.append((shape, data))
        return self.ids[index]

    def new_tensor(self, data):
        self.tensors.append((list(data.shape), data))
        return len(self.tensors) - 1

    def node(self, kind, inputs, output, ints=(), activation=0):
        lo, hi = _bounds(activation)
        self.nodes.append((kind, inputs, output, [int(v) for v in ints], lo, hi))

    def pads(self, index, o, kh, kw):
        if o["padding"] != 0:  # VALID
            return [0, 0, 0, 0]
        _, h, w, _ = self.shape(index)
        ph = tflite.same_pads(h, kh, o["stride_h"], o.get("dilation_h", 1))
        pw = tflite.same_pads(w, kw, o["stride_w"], o.get("dilation_w", 1))
        return [ph[0], pw[1], ph[1], pw[0]]  # top right bottom left

    def bias(self, op, channels):
        i = op.inputs
        if len(i) > 2 and i[2] >= 0:
            return self.tensor(i[2])
        return self.new_tensor(np.zeros(channels, dtype=np.float32))

    def operator(self, op):
        o = op.options
        i = op.inputs
        out = op.outputs[0]
        if op.op == "DEQUANTIZE":
            self.consts[out] = self.consts[i[0]].astype(np.float32)
            return
        if op.op == "CONCATENATION":
            self.concatenation(op)
            return
        x = self.tensor(i[0])
        if op.op == "CONV_2D":
            w = self.consts[i[1]]
            n_out, kh, kw, n_in = w.shape
            if self.shape(i[0])[3] != n_in:
                raise ValueError("grouped convolutions are not supported")
            ints = self.pads(i[0], o, kh, kw) + [kh, kw, o["stride_h"], o["stride_w"], o.get("dilation_h", 1),
                                                 o.get("dilation_w", 1), 1, n_in, n_out]
            self.node(CONVOLUTION, [x, self.tensor(i[1]), self.bias(op, n_out)], self.tensor(out), ints,
                      o["activation"])
        elif op.op == "DEPTHWISE_CONV_2D":
            w = self.consts[i[1]]
            _, kh, kw, n_out = w.shape
            channels = self.shape(i[0])[3]
            ints = self.pads(i[0], o, kh, kw) + [kh, kw, o["stride_h"], o["stride_w"], o.get("dilation_h", 1),
                                                 o.get("dilation_w", 1), n_out // channels, channels]
            self.node(DEPTHWISE, [x, self.tensor(i[1]), self.bias(op, n_out)], self.tensor(out), ints,
                      o["activation"])
        elif op.op == "ADD":
            self.node(ADD, [x, self.tensor(i[1])], self.tensor(out), (), o["activation"])
        elif op.op == "PRELU":
            slope = self.consts[i[1]].astype(np.float32).reshape(-1)
            self.node(PRELU, [x, self.new_tensor(slope)], self.tensor(out))
        elif op.op == "MAX_POOL_2D":
            kh, kw = o["filter_h"], o["filter_w"]
            ints = self.pads(i[0], o, kh, kw) + [kh, kw, o["stride_h"], o["stride_w"]]
            self.node(MAX_POOL, [x], self.tensor(out), ints, o["activation"])
        elif op.op == "PAD":
            p = self.consts[i[1]].astype(np.int64)
            self.node(CONSTANT_PAD, [x], self.tensor(out), [v for v in p[:, 0]] + [v for v in p[:, 1]])
        elif op.op == "RESIZE_BILINEAR":
            h, w = [int(v) for v in self.consts[i[1]]]
            mode = 1 if o["align_corners"] else (0 if o["half_pixel"] else 2)
            self.node(RESIZE_BILINEAR, [x], self.tensor(out), [h, w, mode])
        elif op.op == "RESHAPE":
            self.node(RESHAPE, [x], self.tensor(out), self.model.tensors[out].shape)
        elif op.op == "MEAN":
            axes = sorted(int(v) % 4 for v in np.atleast_1d(self.consts[i[1]]))
            n, _, _, c = self.shape(i[0])
            if axes != [1, 2] or len(self.shape(i[0])) != 4:
                raise ValueError("MEAN only over height and width")
            # The pool keeps four dimensions; the flat order is the same.
            self.shapes[out] = [n, 1, 1, c]
            self.node(GLOBAL_AVERAGE_POOL, [x], self.tensor(out))
        elif op.op == "FULLY_CONNECTED":
            units = self.consts[i[1]].shape[0]
            self.node(FULLY_CONNECTED, [x, self.tensor(i[1]), self.bias(op, units)], self.tensor(out), (),
                      o["activation"])
        elif op.op == "LOGISTIC":
            self.node(SIGMOID, [x], self.tensor(out))
        elif op.op == "RELU":
            self.node(CLAMP, [x], self.tensor(out), (), 1)
        elif op.op == "RELU6":
            self.node(CLAMP, [x], self.tensor(out), (), 3)
        else:
            raise ValueError("unsupported operator " + op.op)

    def concatenation(self, op):
        o = op.options
        shape = self.model.tensors[op.outputs[0]].shape
        axis = o["axis"] % len(shape)
        if o["activation"] or any(d != 1 for d in shape[:axis]):
            raise ValueError("only a plain concatenation along the outermost non-unit axis is supported")
        parts = []
        for k in op.inputs:
            parts.extend(self.concats.get(k, [k]))
        self.concats[op.outputs[0]] = parts

    def write(self):
        m = self.model
        for index, tensor in enumerate(m.tensors):
            c = tensor.constant()
            if c is not None:
                self.consts[index] = c
        inputs = [self.tensor(k) for k in m.inputs]
        for op in m.operators:
            self.operator(op)
        outputs = [[self.ids[p] for p in self.concats.get(k, [k])] for k in m.outputs]
        words = [struct.pack("<4sI", MAGIC, VERSION), struct.pack("<I", len(self.tensors))]
        for shape, data in self.tensors:
            words.append(struct.pack("<%dI" % (len(shape) + 2), len(shape), *shape, data is not None))
            if data is not None:
                words.append(np.ascontiguousarray(data, dtype="<f4").tobytes())
        words.append(struct.pack("<%dI" % (len(inputs) + 1), len(inputs), *inputs))
        words.append(struct.pack("<I", len(outputs)))
        for parts in outputs:
            words.append(struct.pack("<%dI" % (len(parts) + 1), len(parts), *parts))
        words.append(struct.pack("<I", len(self.nodes)))
        for kind, node_inputs, output, ints, lo, hi in self.nodes:
            words.append(struct.pack("<%dI" % (len(node_inputs) + 3), kind, len(node_inputs), *node_inputs, output))
            words.append(struct.pack("<I%di2f" % len(ints), len(ints), *ints, lo, hi))
        return b"".join(words)


def convert(model):
    return Writer(model).write()
