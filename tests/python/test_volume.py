# SPDX-License-Identifier: GPL-2.0-or-later
# Volumes in the Python module: a 3-D bool array counted as main counts its voxels as
# points (column, row, slice), volume_mask from slice pictures and raw files, and the
# errors of a stack with a missing slice and of a raw file of the wrong size.
import numpy as np
import pytest

import minkowski


def random_volume(shape, density, seed):
    return np.random.default_rng(seed).random(shape) < density


def write_pgm(path, grey):
    height, width = grey.shape
    path.write_bytes(b"P5 %d %d 255\n" % (width, height) + grey.astype(np.uint8).tobytes())


@pytest.mark.parametrize("eps", [1.0, 0.7, 3.0])
def test_a_bool_volume_counts_as_main_counts_its_voxels(engine_counts, eps):
    volume = random_volume((11, 17, 29), 0.06, 4)  # depth x height x width
    z, y, x = np.nonzero(volume)
    main_sides, main_n = engine_counts(np.column_stack([x, y, z]).astype(float), eps)
    r = minkowski.dimension(volume, eps=eps)
    np.testing.assert_array_equal(r.counts, main_n)
    np.testing.assert_allclose(r.eps, main_sides, rtol=5e-6)
    assert r.points == volume.sum()
    assert "grid_free" in r.estimates
    # Grid offsets and lacunarity on a volume too.
    with_offsets = minkowski.dimension(volume, eps=eps, offsets=8, lacunarity=True, dq=[0, 2])
    assert (with_offsets.counts <= r.counts).all()
    sizes, lambdas = with_offsets.lacunarity
    assert list(sizes) == [1, 2, 4, 8]
    assert np.isfinite(lambdas).all()


def test_voxels_written_as_points_give_their_volumes_estimates(tmp_path):
    # The estimators' 16 grid origins on the voxels' mask, as on the volume, wherever they lie.
    volume = random_volume((20, 24, 31), 0.1, 5)
    z, y, x = np.nonzero(volume)
    path = tmp_path / "voxels.txt"
    np.savetxt(path, np.column_stack([x + 3, y - 40, z + 7]), fmt="%d", delimiter="\t")
    from_points = minkowski.dimension(path)
    from_volume = minkowski.dimension(volume)
    np.testing.assert_array_equal(from_points.counts, from_volume.counts)
    assert from_points.estimates == from_volume.estimates
    assert "16 origins" in from_points.estimates["grid_free"]["notes"]


def test_slices_and_raw_files_give_the_same_voxels(tmp_path):
    grey = np.where(random_volume((6, 5, 70), 0.3, 9), 30, 220).astype(np.uint8)
    folder = tmp_path / "slices"
    folder.mkdir()
    for z, plane in enumerate(grey):
        write_pgm(folder / f"cut{z + 1}.pgm", plane)  # cut10 would sort before cut2 by name
    (tmp_path / "volume.raw").write_bytes(grey.tobytes())
    (tmp_path / "volume16.raw").write_bytes((grey.astype("<u2") * 257).tobytes())
    want = grey < 128
    layout = "70x5x6"
    for source, raw in [
        (folder, None),
        (str(folder / "cut*.pgm"), None),
        (sorted(folder.iterdir(), reverse=True), None),
        (tmp_path / "volume.raw", layout + ":u8"),
        (tmp_path / "volume16.raw", layout + ":u16"),
    ]:
        mask = minkowski.volume_mask(source, threshold=128, raw=raw)
        np.testing.assert_array_equal(mask, want, err_msg=str(source))
        np.testing.assert_array_equal(minkowski.volume_mask(source, threshold="otsu", raw=raw), want)
        if source != folder:  # dimension() refuses a folder, as boxdim does without --stack
            r = minkowski.dimension(source, threshold=128, raw=raw)
            np.testing.assert_array_equal(r.counts, minkowski.dimension(want).counts)


def test_bad_volumes_raise(tmp_path):
    for n in (1, 2, 4):
        write_pgm(tmp_path / f"s{n}.pgm", np.zeros((3, 3)))
    with pytest.raises(ValueError, match="slice 3 is missing"):
        minkowski.dimension(str(tmp_path / "s*.pgm"))
    (tmp_path / "short.raw").write_bytes(bytes(26))
    with pytest.raises(ValueError, match="26 bytes, but 3x3x3:u8 takes 27"):
        minkowski.volume_mask(tmp_path / "short.raw", raw="3x3x3:u8")
    with pytest.raises(ValueError, match="raw takes"):
        minkowski.volume_mask(tmp_path / "short.raw", raw="3x3:u8")
    with pytest.raises(FileNotFoundError):
        minkowski.volume_mask(tmp_path / "none.raw", raw="3x3x3:u8")
    with pytest.raises(ValueError, match="not a volume"):
        minkowski.volume_mask(tmp_path / "s1.pgm")
    with pytest.raises(ValueError, match="no voxel set"):
        minkowski.dimension(np.zeros((2, 2, 2), dtype=bool))
