#!/usr/bin/env python3
"""The message catalog's template from the sources: every tr("…") and translatable("…") of the C++ of
the tools and the layers they print from, every _("…") and N_("…") of the page's script (both through xgettext) and
every data-i18n element of the page's HTML. Writes the template (.pot) to the path given.
Usage: catalog_sources.py TOP OUT.pot"""

import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catalog_gen  # noqa: E402

CPP_DIRS = ["tools/cli", "tools/service", "thermometer", "onewire", "platform", "common"]
PAGE_DIR = "tools/service/page"


def _quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def sources(top):
    cpp = sorted(p for d in CPP_DIRS for ext in ("cpp", "h")
                 for p in glob.glob(os.path.join(top, d, "**", f"*.{ext}"), recursive=True))
    js = sorted(glob.glob(os.path.join(top, PAGE_DIR, "*.js")))
    html = sorted(glob.glob(os.path.join(top, PAGE_DIR, "*.html")))
    return cpp, js, html


def template(top, out):
    cpp, js, html = sources(top)
    rel = lambda paths: [os.path.relpath(p, top) for p in paths]  # noqa: E731
    common = ["xgettext", "--from-code=UTF-8", "--no-wrap", "--sort-by-file", "--package-name=zorvane",
              "--msgid-bugs-address=zorvane", "--add-location=file"]
    # Its one warning is that the texts are not ASCII: they are the Russian of the sources, by design.
    for args in (["-C", "--keyword=tr", "--keyword=translatable", "-o", out] + rel(cpp),
                 ["-j", "-L", "JavaScript", "--keyword=_", "--keyword=N_", "-o", out] + rel(js)):
        done = subprocess.run(common + args, cwd=top, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"xgettext: {done.stderr}")
    with open(out, "a", encoding="utf-8") as f:
        seen = set()
        for path in html:
            for text in catalog_gen.extract(path):
                if text in seen:
                    continue
                seen.add(text)
                f.write(f"\n#: {os.path.relpath(path, top)}\nmsgid {_quoted(text)}\nmsgstr \"\"\n")
    # The HTML's entries may repeat the script's: msguniq makes one of each.
    subprocess.run(["msguniq", "--no-wrap", "--use-first", "-o", out, out], check=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    template(sys.argv[1], sys.argv[2])
