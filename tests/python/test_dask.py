"""ostrel.dask: the same triage, spread over the workers of a Dask cluster."""

import asyncio
import json
import os
import pathlib

import pytest

import ostrel
import ostrel.dask

distributed = pytest.importorskip("dask.distributed")


def canonical(records):
    return sorted(json.dumps(record, sort_keys=True) for record in records)


async def single_machine(paths, history=True):
    return [record async for record in ostrel.triage(paths, history=history)]


def test_cluster_records_equal_the_single_machine_ones(annotated_pdf, tmp_path):
    folder = tmp_path / "folder"
    (folder / "deeper").mkdir(parents=True)
    data = annotated_pdf.read_bytes()
    for number in range(30):
        (folder / ("deeper" if number % 3 else ".") / f"{number}.pdf").write_bytes(data)
    (folder / "broken.pdf").write_bytes(b"%PDF-1.4 and nothing else")
    (folder / "readme.txt").write_text("skipped")
    (folder / "gone.pdf").symlink_to(folder / "absent")
    expected = canonical(asyncio.run(single_machine([folder])))
    assert len(expected) == 32

    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  memory_limit="1GiB", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        bag = ostrel.dask.triage(client, [folder], files_per_partition=4)
        assert bag.npartitions > 2
        assert canonical(bag.compute()) == expected
        without_history = ostrel.dask.triage(client, [folder], history=False)
        assert canonical(without_history.compute()) == canonical(
            asyncio.run(single_machine([folder], history=False)))
        # A glob gives the files it matches, as if they had been named one by one.
        globbed = ostrel.dask.triage(client, [os.fspath(folder / "deeper" / "*.pdf")])
        assert canonical(globbed.compute()) == canonical(
            asyncio.run(single_machine(sorted((folder / "deeper").glob("*.pdf")))))
        written = bag.map(json.dumps).to_textfiles(os.fspath(tmp_path / "out" / "*.jsonl"))
        lines = [line for name in written for line in pathlib.Path(name).read_text().splitlines()]
        assert canonical(map(json.loads, lines)) == expected
