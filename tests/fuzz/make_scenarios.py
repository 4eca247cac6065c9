#!/usr/bin/env python3
"""Writes the hand-made host scripts of tests/fuzz/regressions/ (the fuzzer's
seed corpus too). Each function spells one scenario in the driver's byte
language (HostScript.cpp: playOne's opcodes and their arguments)."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "regressions")

def i64(v): return struct.pack("<q", v)
def i32(v): return struct.pack("<i", v)

WIDTH, HEIGHT, ASPECT, PIXFMT, STAMP = 3, 4, 5, 0, 2  # pickId table indexes

def batch(*ops):
    # playBatch reads 1 + count % 8 operations
    assert 1 <= len(ops) <= 8
    return bytes([len(ops) - 1]) + b"".join(ops)

def set_param(id_index, value, count_one=True):
    return bytes([0, id_index]) + i64(value) + bytes([1, 1 if count_one else 0]) + (b"" if count_one else bytes([3]))

def open_(): return bytes([5])
def close(): return bytes([6])
def rendering(on): return bytes([7 if on else 8])
def flush(): return bytes([9])
def set_time(ms): return bytes([10, 0]) + i64(ms)
def frame(ms, stride_kind=0, failures=0, twice=False):
    # time (kind 0: any i64), time base index 0 (1/1000), width 4, rows 2
    return bytes([14, 0]) + i64(ms) + bytes([0, 3, 1, stride_kind, failures, 0 if twice else 1])
def null_frame(): return bytes([16])
def clock(start, running=True):
    return bytes([11, 0]) + i64(start) + bytes([3, 1, 0, 0 if running else 2])
def paint(): return bytes([20])
def yield_(): return bytes([23])
def ids(): return bytes([3, 0, 0, 7, 3, 5])
def values(): return bytes([1, PIXFMT, 0, 0, 2, 3, 1])

SCENARIOS = {
    # configure, open, a still frame, play a few frames, seek, close
    "playback-seek-close": bytes([0x40])
        + batch(set_param(WIDTH, 64), set_param(HEIGHT, 48), open_(), frame(0), paint(), set_time(0), rendering(True))
        + bytes([5])  # first task batch after 6 ms
        + batch(frame(0), frame(40), frame(80), yield_())
        + batch(frame(120, stride_kind=1), paint(), flush(), set_time(5000), frame(5000), yield_())
        + batch(clock(5000), frame(5040), yield_())
        + batch(rendering(False)),
    # every call before open, with bad arguments, then open twice, close twice
    "calls-in-every-state": bytes([0x00])
        + batch(frame(0), null_frame(), flush(), rendering(True), close(), ids(), values())
        + batch(set_param(ASPECT, 0), set_param(PIXFMT, 1), set_param(WIDTH, 8, count_one=False), open_())
        + batch(set_param(WIDTH, 16), set_param(HEIGHT, 16), open_(), open_(), frame(1, stride_kind=3), null_frame())
        + batch(close(), close(), frame(2)),
    # frames whose planes do not lock, unreadable times, odd strides
    "refused-locks-and-odd-frames": bytes([0xC0])
        + batch(set_param(WIDTH, 32), set_param(HEIGHT, 32), open_(), frame(0, failures=4), frame(1, failures=3))
        + batch(frame(2, stride_kind=2), paint(), frame(3, stride_kind=4), rendering(True))
        + bytes([1])
        + batch(frame(10, failures=4), frame(11, stride_kind=3, twice=True), yield_())
        + batch(close()),
}

os.makedirs(HERE, exist_ok=True)
for name, script in SCENARIOS.items():
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(script)
