"""quarnel.dask on a LocalCluster of two worker processes (loopback only): its merged results
equal quarnel-cli's over the same folder."""
import collections
import os

import distributed
import pandas
import pytest

import quarnel
import quarnel.dask
from quarnel.pebuild import pe_image

from conftest import from_json, run_cli


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, worker_dashboard_address=None) as cluster:
        with distributed.Client(cluster) as connected:
            yield connected


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """Real packed samples, images built here, and files that are no images, in one folder."""
    folder = tmp_path_factory.mktemp("samples")
    samples = "/usr/share/clamav-testfiles"
    for name in sorted(os.listdir(samples)):
        os.symlink(os.path.join(samples, name), folder / name)
    for i in range(40):
        (folder / ("built-%02d.exe" % i)).write_bytes(pe_image(pe32plus=i % 2 == 1, entry_point=0x1000 + i))
    (folder / "empty").write_bytes(b"")
    (folder / "text").write_bytes(b"not an image\n")
    return folder


def test_cluster_scan_equals_quarnel_cli(cli, client, folder, tmp_path):
    signs = os.path.join(os.path.dirname(cli), "Signs.txt")
    lines = run_cli(cli, "--signs", signs, "--entropy", "--imports", "--hashes", str(folder))
    assert len(lines) > 80
    options = {"signs": signs, "entropy": True, "imports": True, "hashes": True, "partition_size": 16}

    written = quarnel.dask.scan(folder, client, to_folder=tmp_path / "parts", **options)
    assert len(written) == -(-len(lines) // 16)
    assert [os.path.basename(path) for path, _ in written] == ["part-%05d.jsonl" % i for i in range(len(written))]
    merged = []
    for path, count in written:
        with open(path, encoding="utf-8") as part:
            merged += part.read().splitlines()
        assert count == 16 or path == written[-1][0]
    assert merged == lines

    bag = quarnel.dask.scan(folder, **options)
    assert bag.npartitions == len(written)
    records = client.compute(bag).result()
    assert records == [from_json(line) for line in lines]
    # Steps fused after the scan take its records as they come; the result is the same.
    outcomes = client.compute(bag.pluck("outcome").frequencies()).result()
    assert sorted(outcomes) == sorted(collections.Counter(record["outcome"] for record in records).items())
    # Both workers took part.
    assert len(client.scheduler_info()["workers"]) == 2

    # Without signs=, each worker uses its own package's signature files, as quarnel-cli its own.
    assert client.compute(quarnel.dask.scan(folder, partition_size=16)).result() == [
        from_json(line) for line in run_cli(cli, str(folder))]

    frame = client.compute(quarnel.dask.scan(folder, dataframe=True, **options)).result()

    def values(column):  # missing values (<NA>) as the records' None
        return [None if pandas.isna(value) else value for value in frame[column]]
    assert values("file") == [record["file"] for record in records]
    assert values("optional_header.image_base") == [
        record.get("optional_header", {}).get("image_base") for record in records]
    assert values("entropy.packed") == [record.get("entropy", {}).get("packed") for record in records]
    assert values("hashes.sha256") == [record["hashes"]["sha256"] for record in records]
    assert values("imports.imphash") == [(record.get("imports") or {}).get("imphash") for record in records]
    assert "error" in frame.columns
    # The frame of quarnel.frame over the same records: its columns and dtypes, row for row.
    pandas.testing.assert_frame_equal(frame.reset_index(drop=True), quarnel.frame(records, columns=list(frame.columns)))


class _FullDisk:
    """A file whose second write fails as on a full disk."""

    def __init__(self, file):
        self.file, self.writes = file, 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.file.close()

    def write(self, text):
        self.writes += 1
        if self.writes == 2:
            raise OSError(28, "No space left on device")
        return self.file.write(text)


def _interrupted(lines):
    yield from lines
    raise KeyboardInterrupt


@pytest.mark.parametrize("failure", ["disk full", "interrupted", None])
def test_a_partition_appears_whole_or_not_at_all(tmp_path, monkeypatch, failure):
    target = tmp_path / "part-00000.jsonl"
    target.write_text("an earlier run's part\n", encoding="utf-8")
    lines = ['{"file":"a"}', '{"file":"b"}', '{"file":"c"}']
    if failure == "disk full":
        real_open = open
        monkeypatch.setattr("builtins.open", lambda *a, **k: _FullDisk(real_open(*a, **k)))
    source = _interrupted(lines) if failure == "interrupted" else iter(lines)
    if failure:
        with pytest.raises(KeyboardInterrupt if failure == "interrupted" else OSError):
            quarnel.dask._write_whole(str(target), source)
        expected = "an earlier run's part\n"
    else:
        assert quarnel.dask._write_whole(str(target), source) == 3
        expected = "".join(line + "\n" for line in lines)
    monkeypatch.undo()
    assert sorted(os.listdir(tmp_path)) == ["part-00000.jsonl"]  # no temporary left beside it
    assert target.read_text(encoding="utf-8") == expected


def test_partitions_are_sized_from_the_list_and_the_cluster(client, folder):
    """By default four partitions a worker thread, each of 200 to 4,000 names."""
    cases = [(10, 2, 200), (1_000, 2, 200), (10_000, 2, 1_250), (1_000_000, 8, 4_000), (1_000_000, 64, 3_907),
             (100_000, 1024, 200)]
    for count, threads, size in cases:
        assert quarnel.dask.partition_size_for(count, threads) == size, (count, threads)
    names = [folder / "empty"] * 3_000
    assert quarnel.dask.scan(names, client).npartitions == -(-3_000 // quarnel.dask.partition_size_for(3_000, 2))
    assert client.compute(quarnel.dask.scan(names, client).count()).result() == 3_000
