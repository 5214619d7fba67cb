"""A plain NHWC evaluator of TFLite models with TFLite's semantics.

It shares nothing with the ONNX conversion but the file reader, so the
converted model can be checked against it.
"""

import numpy as np


def _act(x, a):
    if a == 1:
        return np.maximum(x, 0)
    if a == 3:
        return np.clip(x, 0, 6)
    if a not in (0, None):
        raise ValueError("unsupported activation %d" % a)
    return x


def _same_pads(size, k, stride, dilation):
    out = -(-size // stride)
    total = max((out - 1) * stride + (k - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2


def _pad_for(x, o, kh, kw):
    if o["padding"] == 0:  # SAME
        ph = _same_pads(x.shape[1], kh, o["stride_h"], o.get("dilation_h", 1))
        pw = _same_pads(x.shape[2], kw, o["stride_w"], o.get("dilation_w", 1))
        return ph, pw
    return (0, 0), (0, 0)


def _windows(x, kh, kw, sh, sw, dh, dw):
    """Yields (i, j, view) of each kernel tap over the strided output grid."""
    n, h, w, c = x.shape
    oh = (h - (kh - 1) * dh - 1) // sh + 1
    ow = (w - (kw - 1) * dw - 1) // sw + 1
    for i in range(kh):
        for j in range(kw):
            yield i, j, x[:, i * dh:i * dh + (oh - 1) * sh + 1:sh, j * dw:j * dw + (ow - 1) * sw + 1:sw, :]


def _conv(x, w, b, o, depthwise):
    kh, kw = w.shape[1], w.shape[2]
    ph, pw = _pad_for(x, o, kh, kw)
    x = np.pad(x, ((0, 0), ph, pw, (0, 0)))
    out = None
    for i, j, view in _windows(x, kh, kw, o["stride_h"], o["stride_w"], o.get("dilation_h", 1),
                               o.get("dilation_w", 1)):
        if depthwise:
            m = w.shape[3] // x.shape[3]
            term = np.repeat(view, m, axis=3) * w[0, i, j, :]
        else:
            term = view @ w[:, i, j, :].T
        out = term if out is None else out + term
    if b is not None:
        out = out + b
    return _act(out, o["activation"])


def _maxpool(x, o):
    kh, kw = o["filter_h"], o["filter_w"]
    ph, pw = _pad_for(x, o, kh, kw)
    x = np.pad(x, ((0, 0), ph, pw, (0, 0)), constant_values=-np.inf)
    out = None
    for _, _, view in _windows(x, kh, kw, o["stride_h"], o["stride_w"], 1, 1):
        out = view if out is None else np.maximum(out, view)
    return _act(out, o["activation"])


def _resize(x, size, o):
    n, h, w, c = x.shape
    oh, ow = int(size[0]), int(size[1])

    def coords(out, inp):
        d = np.arange(out, dtype=np.float64)
        if o["align_corners"] and out > 1:
            return d * (inp - 1) / (out - 1)
        scale = inp / out
        if o["half_pixel"]:
            return np.clip((d + 0.5) * scale - 0.5, 0, None)
        return d * scale

    ys, xs = coords(oh, h), coords(ow, w)
    y0 = np.floor(ys).astype(int)
    x0 = np.floor(xs).astype(int)
    y1 = np.minimum(y0 + 1, h - 1)
    x1 = np.minimum(x0 + 1, w - 1)
    fy = (ys - y0)[None, :, None, None]
    fx = (xs - x0)[None, None, :, None]
    top = x[:, y0][:, :, x0] * (1 - fx) + x[:, y0][:, :, x1] * fx
    bottom = x[:, y1][:, :, x0] * (1 - fx) + x[:, y1][:, :, x1] * fx
    return (top * (1 - fy) + bottom * fy).astype(np.float32)


def evaluate(model, inputs):
    """Runs the model on NHWC float32 inputs; returns the outputs in order."""
    values = {}
    for index, tensor in enumerate(model.tensors):
        c = tensor.constant()
        if c is not None:
            values[index] = c
    for index, array in zip(model.inputs, inputs):
        values[index] = np.asarray(array, dtype=np.float32)
    for op in model.operators:
        a = [values.get(i) if i >= 0 else None for i in op.inputs]
        o = op.options
        if op.op == "DEQUANTIZE":
            r = a[0].astype(np.float32)
        elif op.op in ("CONV_2D", "DEPTHWISE_CONV_2D"):
            r = _conv(a[0], a[1].astype(np.float32), a[2] if len(a) > 2 else None, o, op.op == "DEPTHWISE_CONV_2D")
        elif op.op == "ADD":
            r = _act(a[0] + a[1], o["activation"])
        elif op.op == "PRELU":
            r = np.where(a[0] >= 0, a[0], a[0] * a[1])
        elif op.op == "MAX_POOL_2D":
            r = _maxpool(a[0], o)
        elif op.op == "PAD":
            r = np.pad(a[0], [tuple(p) for p in a[1]])
        elif op.op == "RESIZE_BILINEAR":
            r = _resize(a[0], a[1], o)
        elif op.op == "RESHAPE":
            shape = list(a[1]) if len(a) > 1 and a[1] is not None else o["new_shape"]
            r = a[0].reshape(shape)
        elif op.op == "CONCATENATION":
            r = _act(np.concatenate(a, axis=o["axis"]), o["activation"])
        elif op.op == "MEAN":
            r = a[0].mean(axis=tuple(int(v) for v in np.atleast_1d(a[1])), keepdims=o["keep_dims"])
        elif op.op == "FULLY_CONNECTED":
            x = a[0].reshape(-1, a[1].shape[1])
            r = x @ a[1].astype(np.float32).T
            if len(a) > 2 and a[2] is not None:
                r = r + a[2]
            r = _act(r, o["activation"])
        elif op.op == "LOGISTIC":
            r = 1 / (1 + np.exp(-a[0]))
        elif op.op == "RELU":
            r = np.maximum(a[0], 0)
        elif op.op == "RELU6":
            r = np.clip(a[0], 0, 6)
        else:
            raise ValueError("unsupported operator " + op.op)
        values[op.outputs[0]] = np.asarray(r, dtype=np.float32)
    return [values[i] for i in model.outputs]
