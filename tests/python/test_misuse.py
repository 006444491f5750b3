# SPDX-License-Identifier: GPL-2.0-or-later
# The minkowski module under a careless or hostile caller: an array changed while it is
# counted, arrays of the wrong kind, a NUL byte in a path, Ctrl+C during a long call.
# Crashes and signals are tried in a child interpreter, so that a crash fails the test
# instead of killing the test runner.
# By hand: PYTHONPATH=build/python python3 -m pytest tests/python/test_misuse.py
import datetime
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import minkowski

_rng = np.random.default_rng(29)


def _run_child(script, timeout):
    """Runs script in a fresh interpreter with this one's environment; returns the run."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=os.environ.copy(),
    )


# ---- an array that changes while it is counted in place ------------------------------

_MEDDLING = """
    import threading, time
    import numpy as np
    import minkowski

    rng = np.random.default_rng(3)
    points = rng.random((50_000, 2))
    original = points.copy()
    stop = threading.Event()

    def meddle():
        # Values far outside the extents the counter took (quotients past the fast path's
        # 2^51), below them, and not finite; numpy releases the GIL for these, so they land
        # while the engine counts.
        while not stop.is_set():
            for scale in (1000.0, 1e12, -1e12, np.inf, np.nan, -7.0):
                np.multiply(original, scale, out=points)
                points[:] = original

    thread = threading.Thread(target=meddle)
    thread.start()
    calls = 0
    try:
        ends = time.monotonic() + {seconds}
        while time.monotonic() < ends or calls == 0:
            # The bitmap (box_counts), the origins (offsets) and the tallies (dq's masses).
            minkowski.box_counts(points, 1e-3)
            minkowski.box_counts(points, 2e-3, offsets=2)
            minkowski.dimension(points, eps=2e-3, dq=[2])
            calls += 3
    finally:
        stop.set()
        thread.join()
    print("counted", calls, "times")
"""


def test_an_array_changed_while_it_is_counted_never_crashes():
    run = _run_child(_MEDDLING.format(seconds=4), timeout=240)
    assert run.returncode == 0, f"the child died (status {run.returncode}):\n{run.stderr[-3000:]}"
    assert "counted" in run.stdout


def test_an_unchanged_array_is_still_counted_in_place():
    # The guard against a changing array is a check of each key, not a copy.
    points = _rng.random((1000, 2))
    assert minkowski._counted_address(points) == points.ctypes.data


# ---- which arrays are points and which are masks -------------------------------------

_CELLS = _rng.random((40, 30)) < 0.3
_POINTS = _rng.random((500, 3)) * 50


@pytest.mark.parametrize(
    "given",
    [_POINTS, _POINTS.astype(np.float32).astype(np.float64), np.ascontiguousarray(_POINTS[::2])],
    ids=["float64", "float64 of float32 values", "float64 copy of a view"],
)
def test_float_arrays_are_points(given):
    have = minkowski.dimension(given)
    assert have.points == len(given)
    np.testing.assert_array_equal(have.counts, minkowski.box_counts(given)[1])


def test_float32_points_count_as_their_float64_values():
    single = _POINTS.astype(np.float32)
    np.testing.assert_array_equal(minkowski.box_counts(single, 0.5)[1], minkowski.box_counts(single.astype(np.float64), 0.5)[1])


@pytest.mark.parametrize("dtype", [np.int64, np.int32, np.uint32, np.uint64])
def test_wide_integer_points_are_still_taken_as_before(dtype):
    # Documented and tested before: integers are copied to float64. Kept for 32 and 64 bits.
    whole = (_POINTS * 10).astype(dtype)
    np.testing.assert_array_equal(minkowski.box_counts(whole)[1], minkowski.box_counts(whole.astype(np.float64))[1])
    assert minkowski.dimension(whole).points == len(whole)


def test_bool_arrays_are_masks():
    have = minkowski.dimension(_CELLS)
    assert have.points == _CELLS.sum()
    with pytest.raises(ValueError, match="2-D bool"):
        minkowski.dimension(_CELLS[0])


_NOT_POINTS = {
    "uint8 0/1 picture": _CELLS.astype(np.uint8),
    "int8": _CELLS.astype(np.int8),
    "uint16 grey": (_CELLS * 40000).astype(np.uint16),
    "int16": _CELLS.astype(np.int16),
    "object of None": np.array([[None, None], [None, None]]),
    "object of floats": np.array([[1.0, 2.0], [3.0, 4.0]], dtype=object),
    "list with None": [[1.0, None], [2.0, 3.0]],
    "object of datetimes": np.array([[datetime.datetime(2020, 1, 1)], [datetime.datetime(2021, 1, 1)]]),
    "datetime64": np.array([["2020-01-01"], ["2021-01-01"]], dtype="datetime64[D]"),
    "timedelta64": np.array([[1], [2]], dtype="timedelta64[s]"),
    "complex": np.ones((3, 2), dtype=complex),
    "text": np.array([["1", "2"]]),
}


@pytest.mark.parametrize("name", _NOT_POINTS)
def test_other_arrays_raise_type_error_naming_both_kinds(name):
    given = _NOT_POINTS[name]
    with pytest.raises(TypeError, match="floating-point.*bool") as raised:
        minkowski.dimension(given)
    assert ".astype(" in str(raised.value)
    for function in (minkowski.box_counts, lambda p: minkowski.box_keys(p, 1.0)):
        with pytest.raises(TypeError, match="floating-point.*bool"):
            function(given)


def test_a_mask_given_as_points_is_sent_to_dimension():
    for function in (minkowski.box_counts, lambda p: minkowski.box_keys(p, 1.0)):
        with pytest.raises(TypeError, match="not bool.*dimension"):
            function(_CELLS)


# ---- paths ---------------------------------------------------------------------------


@pytest.mark.parametrize("function", [minkowski.picture_mask, minkowski.picture_points, minkowski.dimension])
def test_a_nul_byte_in_a_path_raises_value_error(function, tmp_path):
    # The part before the NUL names a picture that exists: it must not be read instead.
    picture = tmp_path / "picture.pgm"
    picture.write_bytes(b"P5 2 2 255\n\x00\xff\xff\x00")
    assert function(picture) is not None
    for path in (str(picture) + "\0.txt", tmp_path / "picture.pgm\0.txt"):
        with pytest.raises(ValueError, match="null byte"):
            function(path)


@pytest.mark.parametrize("function", [minkowski.picture_mask, minkowski.picture_points, minkowski.dimension])
def test_a_name_that_is_not_utf8_is_read_and_named_in_errors(function, tmp_path):
    # As os.listdir gives such a name: a str with surrogates, or bytes.
    picture = os.path.join(os.fsencode(tmp_path), b"\xffpicture.pgm")
    with open(picture, "wb") as f:
        f.write(b"P5 2 2 255\n\x00\xff\xff\x00")
    for path in (picture, os.fsdecode(picture)):
        assert function(path) is not None
    missing = os.fsdecode(os.path.join(os.fsencode(tmp_path), b"\xffmissing.pgm"))
    with pytest.raises(FileNotFoundError) as raised:
        function(missing)
    assert raised.value.filename == missing
    broken = os.path.join(os.fsencode(tmp_path), b"\xffbroken.png")
    with open(broken, "wb") as f:
        f.write(b"not a picture")
    with pytest.raises(minkowski.DecodeError) as raised:
        function(broken)
    assert os.fsdecode(broken) in str(raised.value)


# ---- Ctrl+C --------------------------------------------------------------------------

# Sends SIGINT once the work has run for a moment and reports how the work ended and when.
_INTERRUPTED = """
    import os, signal, threading, time
    import numpy as np
    import minkowski

    rng = np.random.default_rng(4)
    {setup}
    running = True

    def interrupt():
        if running:
            os.kill(os.getpid(), signal.SIGINT)

    threading.Timer(0.5, interrupt).start()
    started = time.monotonic()
    try:
        {work}
        running = False
        print("finished", time.monotonic() - started)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - started)
"""

# Each of these takes tens of seconds or more without an interruption.
_LONG_CALLS = {
    "box_counts over 4096 grid origins": (
        "points = rng.random((100_000, 3))",
        "minkowski.box_counts(points, 1e-3, offsets=4096)",
    ),
    "dimension of a point file over 4096 grid origins": (
        "path = {folder!r} + '/points.txt'; np.savetxt(path, rng.random((100_000, 2)), fmt='%.17g', delimiter='\\t')",
        "minkowski.dimension(path, eps=1e-3, offsets=4096)",
    ),
    "dimension of a mask in thousands of passes": (
        "mask = rng.random((2000, 2000)) < 0.3",
        "minkowski.dimension(mask, factor=1.001)",
    ),
    "fit of 2000 passes": (
        "sides, counts = 1.1 ** np.arange(2000), [2] * 1999 + [1]",
        "minkowski.fit(sides, counts)",
    ),
}


def test_fit_takes_as_many_passes_as_a_measurement_makes():
    sides = 1.001 ** np.arange(10_001)
    with pytest.raises(ValueError, match="10000 passes"):
        minkowski.fit(sides, np.full(10_001, 2))


@pytest.mark.parametrize("name", _LONG_CALLS)
def test_ctrl_c_stops_a_long_call(name, tmp_path):
    setup, work = _LONG_CALLS[name]
    script = _INTERRUPTED.format(setup=setup.format(folder=str(tmp_path)), work=work)
    try:
        run = _run_child(script, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("Ctrl+C did not stop the call within two minutes")
    assert run.returncode == 0, run.stderr[-3000:]
    how, took = run.stdout.split()
    # A call that finishes before the signal has nothing to stop (a faster fit, say); one
    # that runs on must stop soon after it, not at its end.
    if how == "finished":
        assert float(took) < 0.5, f"finished after {took} s, past the interrupt"
    else:
        assert how == "interrupted" and float(took) < 10.0, f"stopped only after {took} s"
