# SPDX-License-Identifier: GPL-2.0-or-later
"""The numpy counter on a volume's bool array, against the mask counter's counting alone.

The numpy counter is the usual one for a voxel volume: at each side s of 1, 2, 4, ... the
array cut to whole boxes from its corner, reshaped to (D/s, s, H/s, s, W/s, s) and .any()
over the box axes, then the boxes that hold a voxel summed. The volume is the one a
multi-page TIFF holds (minkowski.volume_mask); its side must be a power of two, so that
every box is whole and both count the same boxes (the set's corner at the volume's).
Prints the numpy counter's time and counts; bench/volume_bench count prints the mask
counter's on the same file.

    PYTHONPATH=build/python python3 bench/py_volume_count.py /tmp/volume.tif
"""
import argparse
import time

import numpy as np

import minkowski


def numpy_counts(volume):
    d, h, w = volume.shape
    counts = []
    side = 1
    while side <= max(d, h, w):
        if side == 1:
            counts.append(int(np.count_nonzero(volume)))
        else:
            boxes = volume.reshape(d // side, side, h // side, side, w // side, side).any(axis=(1, 3, 5))
            counts.append(int(np.count_nonzero(boxes)))
        side *= 2
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("volume")
    args = parser.parse_args()
    volume = minkowski.volume_mask(args.volume)
    print(f"volume {volume.shape}, {volume.nbytes / 1e6:.0f} MB of bools")
    start = time.perf_counter()
    counts = numpy_counts(volume)
    took = time.perf_counter() - start
    print(f"numpy counter, sides 1-{volume.shape[0]}: {took:.3f} s")
    print("counts:", counts)


if __name__ == "__main__":
    main()
