#!/usr/bin/python3
"""Writes weight files for the native networks.

A weight file is a flat sequence of little-endian records: int32 name length, the
name bytes, int32 type code, value. A record with an empty name is written as a
lone zero length (readers skip it).

Use as a module:

    from write_weights import write_weights, Matrix, Tensor
    write_weights("net.weights", [
        ("Version", "string", "0.0.6"),
        ("WeightGRU", "matrix", np.zeros((210, 120), np.float32)),
        ("WeightLinear", "tensor_list", [np.ones((4, 3)), np.ones(4)]),
    ])

or from the command line with a JSON description:

    /usr/bin/python3 write_weights.py records.json out.weights

where records.json is {"records": [{"name": ..., "type": ..., "value": ...}, ...]}.
"""

import json
import sys

import numpy as np

TYPE_CODES = {
    "float": 0,
    "int": 1,
    "string": 2,
    "vector": 3,
    "matrix": 4,
    "vector_list": 5,
    "matrix_list": 6,
    "tensor": 7,
    "tensor_list": 8,
}

INT32_MAX = 2**31 - 1


def _i32(value):
    value = int(value)
    if not -2**31 <= value <= INT32_MAX:
        raise ValueError(f"{value} does not fit in int32")
    return np.array([value], dtype="<i4").tobytes()


def _count(value):
    if not 0 <= value <= INT32_MAX:
        raise ValueError(f"count {value} is out of range")
    return _i32(value)


def _floats(values):
    return np.ascontiguousarray(values, dtype="<f4").tobytes()


def _vector(value):
    arr = np.asarray(value, dtype=np.float32).reshape(-1)
    return _count(arr.size) + _floats(arr)


def _matrix(value):
    # A dict spells out shapes nested lists cannot, such as the empty 0 x 0 matrix.
    if isinstance(value, dict):
        rows, cols = int(value["rows"]), int(value["cols"])
        arr = np.asarray(value.get("values", []), dtype=np.float32).reshape(-1)
    else:
        arr = np.asarray(value, dtype=np.float32)
        if arr.ndim != 2:
            raise ValueError("a matrix needs exactly two dimensions")
        rows, cols = arr.shape
    if arr.size != rows * cols:
        raise ValueError(f"matrix {rows} x {cols} needs {rows * cols} values, got {arr.size}")
    if (rows == 0) != (cols == 0):
        raise ValueError("a matrix is either 0 x 0 or has no zero dimension")
    return _count(rows) + _count(cols) + _floats(arr)


def _tensor(value):
    if isinstance(value, dict):
        shape = [int(d) for d in value["shape"]]
        arr = np.asarray(value.get("values", []), dtype=np.float32).reshape(-1)
    else:
        arr = np.asarray(value, dtype=np.float32)
        shape = list(arr.shape)
    if not shape:
        raise ValueError("a tensor needs at least one dimension")
    if len(shape) > 1 and 0 in shape:
        raise ValueError("only a one-dimensional tensor may have a zero dimension")
    if int(np.prod(shape, dtype=np.int64)) != arr.size:
        raise ValueError(f"tensor of shape {shape} needs {int(np.prod(shape))} values, got {arr.size}")
    dims = np.array(shape, dtype="<u8").tobytes()
    return _count(len(shape)) + dims + _floats(arr.reshape(-1))


def _list(encode):
    def encode_list(values):
        return _count(len(values)) + b"".join(encode(v) for v in values)
    return encode_list


def _string(value):
    data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    return _count(len(data)) + data


ENCODERS = {
    "float": lambda v: _floats([v]),
    "int": _i32,
    "string": _string,
    "vector": _vector,
    "matrix": _matrix,
    "vector_list": _list(_vector),
    "matrix_list": _list(_matrix),
    "tensor": _tensor,
    "tensor_list": _list(_tensor),
}


def encode_record(name, type_name, value):
    key = name.encode("utf-8") if isinstance(name, str) else bytes(name)
    if not key:
        return _i32(0)
    if type_name not in ENCODERS:
        raise ValueError(f"unknown record type {type_name!r}; known: {', '.join(TYPE_CODES)}")
    return _count(len(key)) + key + _i32(TYPE_CODES[type_name]) + ENCODERS[type_name](value)


def encode_weights(records):
    """records: iterable of (name, type name, value)."""
    return b"".join(encode_record(*record) for record in records)


def write_weights(path, records):
    data = encode_weights(records)
    with open(path, "wb") as out:
        out.write(data)
    return len(data)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: write_weights.py RECORDS.json OUT.weights\n")
        return 2
    with open(argv[1], encoding="utf-8") as source:
        description = json.load(source)
    records = [(r["name"], r.get("type", "int"), r.get("value")) for r in description["records"]]
    write_weights(argv[2], records)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
