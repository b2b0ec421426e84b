"""Hooks of the schemathesis run of tests/test_schema_fuzz.py (loaded through SCHEMATHESIS_HOOKS).

- Valid generated path values (domains, groups, users, role numbers), and the groups and roles that
  valid bodies name, are mostly replaced by the records the test made, and the names of valid
  bodies mostly made unique, so that operations reach their records rather than 404 or 400; the
  choice follows the generated values, so a seed repeats it.
- Failures listed in tests/schemathesis_false_alarms.yaml are dropped (matched by code, operation,
  status, the failure's message and the answer's body), and each drop is written to
  the file named by BROKER_FUZZ_DROPPED, so the test can show what was dropped and why.
"""

import itertools
import json
import os
import random
import re
from pathlib import Path

import schemathesis
import yaml
from schemathesis import GenerationMode

SERIAL = itertools.count(1)
RECORDS = json.loads(os.environ["BROKER_FUZZ_RECORDS"])
FALSE_ALARMS = yaml.safe_load((Path(__file__).parent / "schemathesis_false_alarms.yaml").read_text())


def kind_of(path):
    """The records a path's `uuid` names: "groups" or "users"."""
    match = re.search(r"/(groups|users)/\{uuid\}", path)
    return match.group(1) if match else None


def part_is_valid(case, part):
    if case.meta is None:
        return True
    component = case.meta.components.get(part)
    return case.meta.generation.mode == GenerationMode.POSITIVE if component is None else component.mode == "positive"


def path_is_valid(case):
    if case.meta is not None and case.meta.phase.name == "stateful":
        return False  # a scenario's links name the records it made itself
    component = case.meta.components.get("path") if case.meta else None
    if component is None:
        return case.meta is None or case.meta.generation.mode == GenerationMode.POSITIVE
    return component.mode == GenerationMode.POSITIVE


@schemathesis.hook
def map_case(context, case):
    values = case.path_parameters
    if not values or not path_is_valid(case):
        return case
    chance = random.Random(json.dumps(values, sort_keys=True))
    if "auth_uuid" in values and chance.random() < 0.9:
        domain = RECORDS["domain"]
        values["auth_uuid"] = domain.upper() if chance.random() < 0.2 else domain
    kind = kind_of(case.operation.path)
    if kind and chance.random() < 0.8:
        # Deletions take records of their own, so that the other operations keep theirs.
        values["uuid"] = chance.choice(RECORDS[("spare " if case.method.upper() == "DELETE" else "") + kind])
    if "id" in values and case.operation.path.startswith("/api/webui/roles/") and chance.random() < 0.8:
        values["id"] = chance.choice(RECORDS[("spare " if case.method.upper() == "DELETE" else "") + "role ids"])
    if "group_type" in values and chance.random() < 0.6:
        values["group_type"] = chance.choice(["group", "meta", "GROUP"])
    body = case.body
    if isinstance(body, dict) and part_is_valid(case, "body"):
        if isinstance(body.get("name"), str) and chance.random() < 0.7:
            body["name"] = "%s %d" % (body["name"][:100], next(SERIAL))  # mostly a name not taken yet
        for key, known in (("groups", RECORDS["plain groups"]), ("roles", RECORDS["roles"])):
            if isinstance(body.get(key), list) and chance.random() < 0.7:
                body[key] = chance.sample(known, chance.randint(0, len(known)))
    return case


def matches(alarm, failure, case, response):
    if failure.code != alarm["code"]:
        return False
    if "operations" in alarm and "%s %s" % (case.method.upper(), case.operation.path) not in alarm["operations"]:
        return False
    if "status" in alarm and response.status_code not in alarm["status"]:
        return False
    if "message" in alarm and re.search(alarm["message"], failure.message or "") is None:
        return False
    return "body" not in alarm or re.search(alarm["body"], response.text or "") is not None


@schemathesis.hook
def filter_failure(context, failure, case, response):
    if failure.code == "ST101" or response.status_code >= 500:
        return True  # a server error is never a false alarm
    for number, alarm in enumerate(FALSE_ALARMS):
        if matches(alarm, failure, case, response):
            with open(os.environ["BROKER_FUZZ_DROPPED"], "a") as dropped:
                dropped.write(json.dumps({"alarm": number, "code": failure.code, "body": response.text[:200]}) + "\n")
            return False
    return True
