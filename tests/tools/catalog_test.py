"""The message catalog against the sources and the programs: msgfmt --check passes with every text
translated, the catalog holds exactly the texts the sources mark (tr, translatable, the page's _ and
data-i18n), each English fills the same {} as its Russian and is English; and the programs speak
Russian under no locale or C, byte for byte the sources' texts, and English when the locale asks.
Usage: catalog_test.py --top DIR --zorvaned PROGRAM --cli PROGRAM --work DIR"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_processes import test_arguments  # noqa: E402

CYRILLIC = re.compile("[\u0400-\u04ff]")


def check_msgfmt(po):
    done = subprocess.run(["msgfmt", "--check", "--statistics", "-o", os.devnull, po], capture_output=True, text=True)
    said = done.stdout + done.stderr
    assert done.returncode == 0, f"msgfmt --check: {said}"
    assert re.fullmatch(r"\d+ translated messages?\.\n", said), f"msgfmt --check: {said}"
    print(f"msgfmt --check: {said.strip()}")


def check_against_sources(top, po, work):
    sys.path.insert(0, os.path.join(top, "tools", "i18n"))
    import catalog_gen
    import catalog_sources
    pot = os.path.join(work, "sources.pot")
    catalog_sources.template(top, pot)
    marked = set(read_ids(pot))
    catalog = catalog_gen.read_po(po)
    assert marked, "no text marked in the sources"
    missing = sorted(marked - set(catalog))
    extra = sorted(set(catalog) - marked)
    assert not missing, f"texts of the sources without English in po/en.po (scripts/update-catalog): {missing[:10]}"
    assert not extra, f"texts in po/en.po no source has (scripts/update-catalog): {extra[:10]}"
    for russian, english in catalog.items():
        assert russian.count("{}") == english.count("{}"), f"the {{}} differ: {russian!r} / {english!r}"
        assert not CYRILLIC.search(english), f"not English: {english!r}"
        assert russian.endswith("\n") == english.endswith("\n"), f"the line ends differ: {russian!r}"
    print(f"catalog: {len(catalog)} texts, each in both languages")


def read_ids(pot):
    ids, current, field = [], None, None
    with open(pot, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r'(msgid|msgstr|msgctxt) "(.*)"$', line)
            if m:
                if m.group(1) == "msgid":
                    current = m.group(2)
                elif current is not None and m.group(1) == "msgstr":
                    ids.append(current)
                    current = None
                field = m.group(1)
                continue
            if line.startswith('"') and field == "msgid" and current is not None:
                current += line[1:-1]
    unescape = lambda t: re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), t)  # noqa: E731
    return [unescape(i) for i in ids if i]


def run(argv, env):
    done = subprocess.run(argv, capture_output=True, env=env, timeout=30)
    return done.stdout + done.stderr


def check_programs(programs):
    """The environments as a user's shell gives them: nothing, C, an English locale (installed or not), a
    Russian one, another language, and LANGUAGE before the locale."""
    cases = [
        ({}, "ru"), ({"LANG": "C"}, "ru"), ({"LANG": "C.UTF-8"}, "ru"), ({"LC_ALL": "POSIX"}, "ru"),
        ({"LANG": "en_US.UTF-8"}, "en"), ({"LANG": "en_GB.UTF-8"}, "en"), ({"LC_MESSAGES": "en_US.UTF-8"}, "en"),
        ({"LANG": "ru_RU.UTF-8"}, "ru"), ({"LANG": "de_DE.UTF-8"}, "ru"),
        ({"LANG": "ru_RU.UTF-8", "LANGUAGE": "en"}, "en"), ({"LANG": "en_US.UTF-8", "LANGUAGE": "ru:en"}, "ru"),
        ({"LANG": "en_US.UTF-8", "LC_ALL": "C"}, "ru"), ({"LANG": "C", "LANGUAGE": "en"}, "ru"),
    ]
    russian = {prog: run([prog, "--bogus-option"], {}) for prog in programs}
    for prog in programs:
        assert CYRILLIC.search(russian[prog].decode()), f"{prog} under no locale: {russian[prog]!r}"
    for env, language in cases:
        for prog in programs:
            said = run([prog, "--bogus-option"], env)
            if language == "ru":
                assert said == russian[prog], f"{prog} under {env} is not the Russian of no locale: {said!r}"
            else:
                assert not CYRILLIC.search(said.decode()), f"{prog} under {env} is not English: {said!r}"
        print(f"{env}: {language}")


def main():
    args = test_arguments("--top", "--zorvaned", "--cli")
    po = os.path.join(args.top, "po", "en.po")
    check_msgfmt(po)
    check_against_sources(args.top, po, args.work)
    check_programs([args.zorvaned, args.cli])
    print("catalog test passed")


main()
