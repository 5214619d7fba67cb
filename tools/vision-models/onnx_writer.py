"""TFLite model -> ONNX graph in NCHW layout for OpenCV's DNN module.

4-D activations are kept in NCHW; the input is transposed once, and a
tensor is turned back to NHWC only where its flat order matters (reshape,
graph outputs), so reshaped outputs have TFLite's element order.
"""

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import tflite

TO_NCHW = [0, 3, 1, 2]
TO_NHWC = [0, 2, 3, 1]


class Converter:
    def __init__(self, model):
        self.model = model
        self.nodes = []
        self.inits = []
        self.names = {}    # tensor index -> ONNX value name
        self.layout = {}   # tensor index -> "nchw" or "plain"
        self.consts = {}   # tensor index -> numpy constant (folded)
        self.counter = 0

    def fresh(self, base):
        self.counter += 1
        return "%s_%d" % (base, self.counter)

    def const(self, array, base="c"):
        name = self.fresh(base)
        self.inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def node(self, op, inputs, base, **attrs):
        out = self.fresh(base)
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def shape(self, index):
        return self.model.tensors[index].shape

    def value(self, index):
        if index not in self.names:
            array = self.consts[index].astype(np.float32)
            if array.ndim == 4:
                array = array.transpose(TO_NCHW)
            self.names[index] = self.const(array, "k")
            self.layout[index] = "nchw" if array.ndim == 4 else "plain"
        return self.names[index]

    def plain(self, index):
        """The tensor in TFLite's own layout."""
        if self.layout[index] == "nchw":
            return self.node("Transpose", [self.names[index]], "nhwc", perm=TO_NHWC)
        return self.names[index]

    def activation(self, name, a):
        if a == 1:
            return self.node("Relu", [name], "relu")
        if a == 3:
            return self.node("Clip", [name], "relu6", min=0.0, max=6.0)
        if a:
            raise ValueError("unsupported activation %d" % a)
        return name

    def pads(self, index, o, kh, kw):
        if o["padding"] != 0:
            return [0, 0, 0, 0]
        _, h, w, _ = self.shape(index)
        ph = tflite.same_pads(h, kh, o["stride_h"], o.get("dilation_h", 1))
        pw = tflite.same_pads(w, kw, o["stride_w"], o.get("dilation_w", 1))
        return [ph[0], pw[0], ph[1], pw[1]]

    def convert(self, name):
        m = self.model
        for index, tensor in enumerate(m.tensors):
            c = tensor.constant()
            if c is not None:
                self.consts[index] = c
        graph_inputs = []
        for k, index in enumerate(m.inputs):
            t = m.tensors[index]
            input_name = "input%d" % k
            graph_inputs.append(helper.make_tensor_value_info(input_name, TensorProto.FLOAT, t.shape))
            if len(t.shape) == 4:
                self.names[index] = self.node("Transpose", [input_name], "nchw", perm=TO_NCHW)
                self.layout[index] = "nchw"
            else:
                self.names[index] = input_name
                self.layout[index] = "plain"
        for op in m.operators:
            self.operator(op)
        graph_outputs = []
        for k, index in enumerate(m.outputs):
            out_name = "output%d" % k
            self.nodes.append(helper.make_node("Identity", [self.plain(index)], [out_name]))
            graph_outputs.append(helper.make_tensor_value_info(out_name, TensorProto.FLOAT, m.tensors[index].shape))
        graph = helper.make_graph(self.nodes, name, graph_inputs, graph_outputs, self.inits)
        return helper.make_model(graph, opset_imports=[helper.make_opsetid("", self.opset())],
                                 producer_name="lanternfly")

    def opset(self):
        """The operator set the nodes are written for. Resize with a transform
        mode and Pad with its pads as an input need 11; Clip with its bounds as
        attributes (the form OpenCV reads) exists only up to 10."""
        ops = {n.op_type for n in self.nodes}
        if ops & {"Resize", "Pad"}:
            if "Clip" in ops:
                raise ValueError("RELU6 in a model that also resizes or pads is not supported")
            return 11
        return 10

    def operator(self, op):
        o = op.options
        i = op.inputs
        out = op.outputs[0]
        layout = "nchw"
        if op.op == "DEQUANTIZE":
            self.consts[out] = self.consts[i[0]].astype(np.float32)
            return
        if op.op in ("CONV_2D", "DEPTHWISE_CONV_2D"):
            w = self.consts[i[1]].astype(np.float32)
            kh, kw = w.shape[1], w.shape[2]
            if op.op == "CONV_2D":
                weights = w.transpose(0, 3, 1, 2)
                group = 1
            else:
                weights = w.transpose(3, 0, 1, 2)
                group = self.shape(i[0])[3]
            inputs = [self.value(i[0]), self.const(weights, "w")]
            if len(i) > 2 and i[2] >= 0:
                inputs.append(self.const(self.consts[i[2]].astype(np.float32), "b"))
            r = self.node("Conv", inputs, "conv", kernel_shape=[kh, kw], strides=[o["stride_h"], o["stride_w"]],
                          dilations=[o.get("dilation_h", 1), o.get("dilation_w", 1)],
                          pads=self.pads(i[0], o, kh, kw), group=group)
            r = self.activation(r, o["activation"])
        elif op.op == "ADD":
            r = self.activation(self.node("Add", [self.value(i[0]), self.value(i[1])], "add"), o["activation"])
            layout = self.layout[i[0]]
        elif op.op == "PRELU":
            slope = self.consts[i[1]].astype(np.float32).reshape(-1)
            r = self.node("PRelu", [self.value(i[0]), self.const(slope.reshape(-1, 1, 1), "slope")], "prelu")
        elif op.op == "MAX_POOL_2D":
            kh, kw = o["filter_h"], o["filter_w"]
            r = self.node("MaxPool", [self.value(i[0])], "pool", kernel_shape=[kh, kw],
                          strides=[o["stride_h"], o["stride_w"]], pads=self.pads(i[0], o, kh, kw))
            r = self.activation(r, o["activation"])
        elif op.op == "PAD":
            p = self.consts[i[1]].astype(np.int64)  # [[n0,n1],[h0,h1],[w0,w1],[c0,c1]]
            order = TO_NCHW
            pads = [p[d][0] for d in order] + [p[d][1] for d in order]
            r = self.node("Pad", [self.value(i[0]), self.const(np.array(pads, dtype=np.int64), "pads")], "pad")
        elif op.op == "RESIZE_BILINEAR":
            h, w = [int(v) for v in self.consts[i[1]]]
            n, _, _, c = self.shape(i[0])
            mode = "align_corners" if o["align_corners"] else ("half_pixel" if o["half_pixel"] else "asymmetric")
            empty = self.const(np.array([], dtype=np.float32), "empty")
            sizes = self.const(np.array([n, c, h, w], dtype=np.int64), "sizes")
            r = self.node("Resize", [self.value(i[0]), empty, empty, sizes], "resize", mode="linear",
                          coordinate_transformation_mode=mode)
        elif op.op == "RESHAPE":
            shape = self.model.tensors[out].shape
            r = self.node("Reshape", [self.plain(i[0]), self.const(np.array(shape, dtype=np.int64), "shape")],
                          "reshape")
            layout = "plain"
        elif op.op == "CONCATENATION":
            layouts = {self.layout[k] for k in i}
            if layouts == {"nchw"}:
                axis = [0, 2, 3, 1][o["axis"] % 4]
                r = self.node("Concat", [self.value(k) for k in i], "concat", axis=axis)
            else:
                r = self.node("Concat", [self.plain(k) for k in i], "concat", axis=o["axis"])
                layout = "plain"
            r = self.activation(r, o["activation"])
        elif op.op == "MEAN":
            axes = [int(v) % 4 for v in np.atleast_1d(self.consts[i[1]])]
            if sorted(axes) != [1, 2] or self.layout[i[0]] != "nchw":
                raise ValueError("MEAN only over height and width")
            r = self.node("ReduceMean", [self.value(i[0])], "mean", axes=[2, 3], keepdims=1)
            if not o["keep_dims"]:
                r = self.node("Flatten", [r], "flat", axis=1)
                layout = "plain"
        elif op.op == "FULLY_CONNECTED":
            x = self.value(i[0])
            if self.layout[i[0]] == "nchw" or len(self.shape(i[0])) != 2:
                x = self.node("Flatten", [self.plain(i[0])], "flat", axis=1)
            inputs = [x, self.const(self.consts[i[1]].astype(np.float32), "fc")]
            if len(i) > 2 and i[2] >= 0:
                inputs.append(self.const(self.consts[i[2]].astype(np.float32), "fcb"))
            r = self.activation(self.node("Gemm", inputs, "gemm", transB=1), o["activation"])
            layout = "plain"
        elif op.op == "LOGISTIC":
            r = self.node("Sigmoid", [self.value(i[0])], "sigmoid")
            layout = self.layout[i[0]]
        elif op.op == "RELU":
            r = self.node("Relu", [self.value(i[0])], "relu")
            layout = self.layout[i[0]]
        elif op.op == "RELU6":
            r = self.activation(self.value(i[0]), 3)
            layout = self.layout[i[0]]
        else:
            raise ValueError("unsupported operator " + op.op)
        self.names[out] = r
        self.layout[out] = layout


def convert(model, name):
    return Converter(model).convert(name)
