"""The JSON output of the protoreg tool: every shape it prints, checked against
the JSON Schema installed with it, and the same bytes whatever the locale.

    JsonOutput.py PROTOREG_TOOL SCHEMA

Needs Debian's python3-jsonschema; without it the test is skipped (exit 77),
except under CI, where it fails.
"""

import json
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed (scripts/install-deps.sh tests)")
    sys.exit(1 if os.environ.get("CI") else 77)

TOOL, SCHEMA = sys.argv[1], sys.argv[2]

SETTINGS = (
    "[General]\nType=Multi\nAdditionalTypes=SapGui,KXWeb,Citrix\n"
    "ActiveTypes=SapGui,Citrix\nGenerateTypes=SapGui\nRecordedProtocols=SapGui\n"
)
CLEAN = "[General]\nAdditionalTypes=A,B\nActiveTypes=A\nGenerateTypes=A\nRecordedProtocols=\n"
LINTED = (
    "[General]\nAdditionalTypes=A,A, B\nActiveTypes=A,Z\nActiveTypes=A\n"
    "[General]\nX=1\n"
)


def run(args, stdin=b"", env_locale="C"):
    env = dict(os.environ, LANG=env_locale, LC_ALL=env_locale)
    return subprocess.run([TOOL] + args, input=stdin, capture_output=True, env=env, check=False)


def main():
    with open(SCHEMA, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = 0

    with tempfile.TemporaryDirectory() as tmp:
        good = os.path.join(tmp, "good.ini")
        linted = os.path.join(tmp, "linted.ini")
        clean = os.path.join(tmp, "clean.ini")
        odd = os.path.join(tmp.encode(), b"odd\nname\xff.ini")
        missing = os.path.join(tmp, "missing.ini")
        for path, text in ((good, SETTINGS), (linted, LINTED), (clean, CLEAN), (odd, SETTINGS)):
            with open(path, "w" if isinstance(path, str) else "wb") as f:
                f.write(text if isinstance(path, str) else text.encode())
        names = b"\0".join([good.encode(), odd, missing.encode()]) + b"\0"
        journal = os.path.join(tmp, "journal")
        names_file = os.path.join(tmp, "names")
        with open(names_file, "wb") as f:
            f.write(names)

        # name, arguments, standard input, the exit status wanted
        cases = [
            ("show", ["show", "--json", good], b"", 0),
            ("show of standard input", ["show", "--json", "-"], SETTINGS.encode(), 0),
            ("check, known", ["check", "--json", good, "Citrix"], b"", 0),
            ("check, not known", ["check", "--json", good, "Nope"], b"", 1),
            ("get", ["get", "--json", good, "active"], b"", 0),
            ("an edit that changes nothing", ["enable", "--json", good, "Citrix"], b"", 0),
            ("a dry run", ["enable", "--json", "--dry-run", good, "New"], b"", 0),
            ("a transaction", ["edit", "--json", good, "enable", "A", "disable", "Citrix"], b"", 0),
            ("lint with findings", ["lint", "--json", linted], b"", 1),
            ("lint of a clean file", ["lint", "--json", clean], b"", 0),
            ("a missing file", ["enable", "--json", missing, "A"], b"", 3),
            ("a refused edit", ["no-generate", "--json", good, "SapGui"], b"", 2),
            ("many files, odd names, one missing",
             ["show", "--json", "-0", "--files-from", names_file], b"", 3),
            ("many files from standard input",
             ["check", "--json", "-0", "--files-from", "-", "SapGui"], names, 3),
            ("many edits", ["disable", "--json", "-0", "--files-from", names_file, "A"], b"", 3),
            ("lint of many", ["lint", "--json", "-0", "--files-from", names_file], b"", 3),
            ("edits with a journal",
             ["enable", "--json", "--journal", journal, "-0", "--files-from", names_file, "J"],
             b"", 3),
            ("an undo's dry run", ["undo", "--json", "--dry-run", journal], b"", 0),
            ("an undo with a journal", ["undo", "--json", "--journal", journal, journal], b"", 0),
        ]
        for name, args, stdin, status in cases:
            result = run(args, stdin)
            problems = []
            if result.returncode != status:
                problems.append(f"exit status {result.returncode}, wanted {status}: {result.stderr!r}")
            lines = result.stdout.decode("utf-8").splitlines()
            if not lines:
                problems.append("no output")
            for line in lines:
                try:
                    document = json.loads(line)
                except ValueError as error:
                    problems.append(f"not JSON ({error}): {line}")
                    continue
                for error in validator.iter_errors(document):
                    problems.append(f"{error.message} in {line}")
                if list(document)[:2] != ["version", "file"]:
                    problems.append(f"does not start with version and file: {line}")
            if not args[0] in ("enable", "disable", "edit", "no-generate", "undo"):
                other = run(args, stdin, "C.UTF-8")
                if other.stdout != result.stdout or other.returncode != result.returncode:
                    problems.append("a UTF-8 locale gives other output")
            for problem in problems:
                print(f"{name}: {problem}")
            failures += len(problems)

        # The journal: the lines of the edits, then those of the undo.
        with open(journal, encoding="utf-8") as f:
            lines = f.read().splitlines()
        if len(lines) != 4:
            print(f"the journal: {len(lines)} lines, wanted 4")
            failures += 1
        for line in lines:
            for error in validator.iter_errors(json.loads(line)):
                print(f"the journal: {error.message} in {line}")
                failures += 1

    if failures:
        print(f"{failures} problems")
        return 1
    print("JSON output: every shape matches the schema")
    return 0


if __name__ == "__main__":
    sys.exit(main())
