"""Reading TFLite flatbuffers without generated schema code.

Only the tables and fields the detection models use are read; field numbers
follow the published TFLite schema.
"""

import flatbuffers
import flatbuffers.number_types as N
import numpy as np
from flatbuffers.table import Table

# Builtin operators used by the detection models.
OPS = {0: "ADD", 2: "CONCATENATION", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D", 6: "DEQUANTIZE",
       9: "FULLY_CONNECTED", 14: "LOGISTIC", 17: "MAX_POOL_2D", 19: "RELU", 21: "RELU6", 22: "RESHAPE",
       23: "RESIZE_BILINEAR", 34: "PAD", 40: "MEAN", 54: "PRELU"}
TYPES = {0: np.float32, 1: np.float16, 2: np.int32, 3: np.uint8, 4: np.int64, 9: np.int8}
ACTIVATIONS = {0: None, 1: "RELU", 3: "RELU6"}


def same_pads(size, k, stride, dilation):
    """The padding before and after one axis that TFLite's "SAME" gives."""
    out = -(-size // stride)
    total = max((out - 1) * stride + (k - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2


class Reader:
    def __init__(self, data):
        self.buf = bytearray(data)
        if self.buf[4:8] != b"TFL3":
            raise ValueError("not a TFLite model")

    def root(self):
        return Table(self.buf, flatbuffers.encode.Get(N.UOffsetTFlags.packer_type, self.buf, 0))

    def field(self, table, index):
        o = table.Offset(4 + 2 * index)
        return o if o != 0 else None

    def scalar(self, table, index, flags, default=0):
        o = self.field(table, index)
        return table.Get(flags, o + table.Pos) if o else default

    def table(self, table, index):
        o = self.field(table, index)
        return Table(self.buf, table.Indirect(o + table.Pos)) if o else None

    def tables(self, table, index):
        o = self.field(table, index)
        if not o:
            return []
        start = table.Vector(o)
        return [Table(self.buf, table.Indirect(start + 4 * i)) for i in range(table.VectorLen(o))]

    def ints(self, table, index, dtype=np.int32):
        o = self.field(table, index)
        if not o:
            return []
        start = table.Vector(o)
        n = table.VectorLen(o)
        return list(np.frombuffer(self.buf, dtype=dtype, count=n, offset=start))

    def bytes(self, table, index):
        o = self.field(table, index)
        if not o:
            return b""
        start = table.Vector(o)
        return bytes(self.buf[start:start + table.VectorLen(o)])

    def string(self, table, index):
        o = self.field(table, index)
        return table.String(o + table.Pos).decode() if o else ""


class Tensor:
    def __init__(self, name, shape, dtype, data):
        self.name, self.shape, self.dtype, self.data = name, shape, dtype, data

    def constant(self):
        if self.data is None or len(self.data) == 0:
            return None
        return np.frombuffer(self.data, dtype=self.dtype).reshape(self.shape)


class Operator:
    def __init__(self, op, inputs, outputs, options):
        self.op, self.inputs, self.outputs, self.options = op, inputs, outputs, options


def _options(r, op, t):
    """The builtin options of one operator as a dict."""
    if t is None:
        return {}
    i8, i32, b = N.Int8Flags, N.Int32Flags, N.BoolFlags
    if op == "CONV_2D":
        return {"padding": r.scalar(t, 0, i8), "stride_w": r.scalar(t, 1, i32), "stride_h": r.scalar(t, 2, i32),
                "activation": r.scalar(t, 3, i8), "dilation_w": r.scalar(t, 4, i32, 1),
                "dilation_h": r.scalar(t, 5, i32, 1)}
    if op == "DEPTHWISE_CONV_2D":
        return {"padding": r.scalar(t, 0, i8), "stride_w": r.scalar(t, 1, i32), "stride_h": r.scalar(t, 2, i32),
                "multiplier": r.scalar(t, 3, i32), "activation": r.scalar(t, 4, i8),
                "dilation_w": r.scalar(t, 5, i32, 1), "dilation_h": r.scalar(t, 6, i32, 1)}
    if op == "MAX_POOL_2D":
        return {"padding": r.scalar(t, 0, i8), "stride_w": r.scalar(t, 1, i32), "stride_h": r.scalar(t, 2, i32),
                "filter_w": r.scalar(t, 3, i32), "filter_h": r.scalar(t, 4, i32), "activation": r.scalar(t, 5, i8)}
    if op == "ADD":
        return {"activation": r.scalar(t, 0, i8)}
    if op == "CONCATENATION":
        return {"axis": r.scalar(t, 0, i32), "activation": r.scalar(t, 1, i8)}
    if op == "RESHAPE":
        return {"new_shape": r.ints(t, 0)}
    if op == "RESIZE_BILINEAR":
        return {"align_corners": bool(r.scalar(t, 2, b)), "half_pixel": bool(r.scalar(t, 3, b))}
    if op == "FULLY_CONNECTED":
        return {"activation": r.scalar(t, 0, i8), "keep_dims": bool(r.scalar(t, 2, b))}
    if op == "MEAN":
        return {"keep_dims": bool(r.scalar(t, 0, b))}
    return {}


class Model:
    """The first subgraph of a TFLite file: tensors, operators, inputs, outputs."""

    def __init__(self, data):
        r = Reader(data)
        model = r.root()
        codes = []
        for c in r.tables(model, 1):
            code = r.scalar(c, 3, N.Int32Flags)
            codes.append(max(code, r.scalar(c, 0, N.Int8Flags)))
        buffers = [r.bytes(b, 0) for b in r.tables(model, 4)]
        graph = r.tables(model, 2)[0]
        self.tensors = []
        for t in r.tables(graph, 0):
            dtype = TYPES.get(r.scalar(t, 1, N.Int8Flags))
            if dtype is None:
                raise ValueError("unsupported tensor type")
            self.tensors.append(Tensor(r.string(t, 3), [int(s) for s in r.ints(t, 0)], dtype,
                                       buffers[r.scalar(t, 2, N.Uint32Flags)]))
        self.inputs = [int(i) for i in r.ints(graph, 1)]
        self.outputs = [int(i) for i in r.ints(graph, 2)]
        self.operators = []
        for o in r.tables(graph, 3):
            code = codes[r.scalar(o, 0, N.Uint32Flags)]
            op = OPS.get(code)
            if op is None:
                raise ValueError("unsupported operator %d" % code)
            self.operators.append(Operator(op, [int(i) for i in r.ints(o, 1)], [int(i) for i in r.ints(o, 2)],
                                           _options(r, op, r.table(o, 4))))
