#!/usr/bin/python3
"""Writes one small ONNX model for the inference node's tests and benchmark.

    make_model.py NAME OUTPUT [N]

NAME: mul2 (x[1,4,4] -> 2x), flat16 (x[1,16] -> 2x), recurrent (x, s1, s2
[1,4] -> x+s1+s2, s1+1, s2+10), softmax (x[N,1] -> softmax of x.W, [1,3]),
int64 (an int64 input), int64out (an int64 output), symbolic (x[batch,4]),
tendims (an output of 10 dimensions), wide (an output [1,70000]), bigstate (x[1,4] and
a state s[1,64] whose next state is [1,4]), seqin (an input that is a sequence
of tensors), seqout (an output that is one).
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FLOAT = TensorProto.FLOAT


def value(name, shape, kind=FLOAT):
    return helper.make_tensor_value_info(name, kind, shape)


def scalar(name, number):
    return numpy_helper.from_array(np.array(number, dtype=np.float32), name)


def model(nodes, inputs, outputs, initializers=()):
    graph = helper.make_graph(nodes, "corvane_test", inputs, outputs, list(initializers))
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    made.ir_version = 8
    onnx.checker.check_model(made)
    return made


def doubling(shape):
    return model([helper.make_node("Mul", ["x", "two"], ["y"])], [value("x", shape)], [value("y", shape)],
                 [scalar("two", 2.0)])


def recurrent():
    nodes = [
        helper.make_node("Add", ["x", "s1"], ["xs"]),
        helper.make_node("Add", ["xs", "s2"], ["y"]),
        helper.make_node("Add", ["s1", "one"], ["s1_next"]),
        helper.make_node("Add", ["s2", "ten"], ["s2_next"]),
    ]
    shape = [1, 4]
    return model(nodes, [value("x", shape), value("s1", shape), value("s2", shape)],
                 [value("y", shape), value("s1_next", shape), value("s2_next", shape)],
                 [scalar("one", 1.0), scalar("ten", 10.0)])


def bigger_state_input():
    nodes = [
        helper.make_node("ReduceMean", ["s"], ["m"], axes=[1], keepdims=1),
        helper.make_node("Add", ["x", "m"], ["y"]),
        helper.make_node("Add", ["x", "one"], ["s_next"]),
    ]
    return model(nodes, [value("x", [1, 4]), value("s", [1, 64])], [value("y", [1, 4]), value("s_next", [1, 4])],
                 [scalar("one", 1.0)])


def softmax(n):
    # Class 0 follows the first half of the inputs, class 1 the second half,
    # class 2 neither.
    weights = np.zeros((n, 3), dtype=np.float32)
    weights[: n // 2, 0] = 1.0
    weights[n // 2:, 1] = 1.0
    nodes = [
        helper.make_node("Reshape", ["x", "row"], ["flat"]),
        helper.make_node("MatMul", ["flat", "w"], ["scores"]),
        helper.make_node("Softmax", ["scores"], ["p"], axis=1),
    ]
    return model(nodes, [value("x", [n, 1])], [value("p", [1, 3])],
                 [numpy_helper.from_array(np.array([1, n], dtype=np.int64), "row"),
                  numpy_helper.from_array(weights, "w")])


def int64_input():
    nodes = [helper.make_node("Cast", ["x"], ["y"], to=FLOAT)]
    return model(nodes, [value("x", [1, 4], TensorProto.INT64)], [value("y", [1, 4])])


def int64_output():
    nodes = [helper.make_node("Cast", ["x"], ["y"], to=TensorProto.INT64)]
    return model(nodes, [value("x", [1, 4])], [value("y", [1, 4], TensorProto.INT64)])


def reshaped(shape):
    nodes = [helper.make_node("Reshape", ["x", "shape"], ["y"])]
    count = int(np.prod(shape))
    return model(nodes, [value("x", [1, count])], [value("y", shape)],
                 [numpy_helper.from_array(np.array(shape, dtype=np.int64), "shape")])


def widening(shape):
    nodes = [helper.make_node("Expand", ["x", "shape"], ["y"])]
    return model(nodes, [value("x", [1, 1])], [value("y", shape)],
                 [numpy_helper.from_array(np.array(shape, dtype=np.int64), "shape")])


def sequence_input():
    nodes = [helper.make_node("SequenceAt", ["x", "zero"], ["y"])]
    return model(nodes, [helper.make_tensor_sequence_value_info("x", FLOAT, [1, 4])], [value("y", [1, 4])],
                 [numpy_helper.from_array(np.array(0, dtype=np.int64), "zero")])


def sequence_output():
    nodes = [helper.make_node("SequenceConstruct", ["x"], ["y"])]
    return model(nodes, [value("x", [1, 4])], [helper.make_tensor_sequence_value_info("y", FLOAT, [1, 4])])


def main():
    name, output = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    makers = {
        "mul2": lambda: doubling([1, 4, 4]),
        "flat16": lambda: doubling([1, 16]),
        "recurrent": recurrent,
        "softmax": lambda: softmax(size),
        "int64": int64_input,
        "int64out": int64_output,
        "symbolic": lambda: doubling(["batch", 4]),
        "tendims": lambda: reshaped([1] * 10),
        "wide": lambda: widening([1, 70000]),
        "bigstate": bigger_state_input,
        "seqin": sequence_input,
        "seqout": sequence_output,
    }
    onnx.save(makers[name](), output)


if __name__ == "__main__":
    main()
