"""The development secret key, generated into the var directory by the first process that needs it."""

import multiprocessing

import broker.settings

PROCESSES = 12


def key_after(barrier, answers):
    barrier.wait()
    answers.put(broker.settings.generated_secret_key())


def test_processes_starting_together_agree_on_one_key(tmp_path, monkeypatch):
    monkeypatch.setattr(broker.settings, "VAR_DIR", tmp_path / "var")
    context = multiprocessing.get_context("fork")
    barrier, answers = context.Barrier(PROCESSES), context.Queue()
    workers = [context.Process(target=key_after, args=(barrier, answers)) for _ in range(PROCESSES)]
    for worker in workers:
        worker.start()
    keys = [answers.get(timeout=30) for _ in workers]
    for worker in workers:
        worker.join(timeout=30)
    assert len(set(keys)) == 1 and len(keys[0]) > 40
    assert [path.name for path in (tmp_path / "var").iterdir()] == ["secret_key"]
    assert (tmp_path / "var" / "secret_key").stat().st_mode & 0o777 == 0o600
