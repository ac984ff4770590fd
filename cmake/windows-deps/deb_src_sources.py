#!/usr/bin/env python3
"""The deb-src entries for the machine's own Debian mirrors, in deb822 form on standard output: one for
each binary entry of the apt configuration (/etc/apt/sources.list and sources.list.d/*.list in one-line
form, sources.list.d/*.sources in deb822), with its URIs, suites, components and Signed-By. An entry
marked trusted (its signatures not checked) or disabled is left out, so what the entries fetch is always
checked against a key.

Usage: deb_src_sources.py [APT_ETC]   (default /etc/apt)
"""
import glob
import os
import sys

# Options that would let apt take an index whose signature it cannot check.
UNCHECKED = {"trusted", "allow-insecure", "allow-weak", "allow-downgrade-to-insecure"}


def deb822_paragraphs(text):
    """The paragraphs of a deb822 file as lists of (field, value); a value keeps its continuation lines."""
    paragraphs, fields = [], []
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        if not line.strip():
            if fields:
                paragraphs.append(fields)
            fields = []
        elif line[0] in " \t" and fields:
            name, value = fields[-1]
            fields[-1] = (name, value + "\n" + line)
        elif ":" in line:
            name, value = line.split(":", 1)
            fields.append((name.strip(), value.strip()))
    if fields:
        paragraphs.append(fields)
    return paragraphs


def from_deb822(fields):
    entry = {name.lower(): (name, value) for name, value in fields}
    if "deb" not in entry.get("types", ("", ""))[1].split():
        return None
    if entry.get("enabled", ("", "yes"))[1].lower() == "no":
        return None
    if any(entry.get(option, ("", "no"))[1].lower() == "yes" for option in UNCHECKED):
        return None
    keep = ("uris", "suites", "components", "signed-by")
    return [(entry[key][0], entry[key][1]) for key in keep if key in entry]


def from_one_line(line):
    """deb [options] URI SUITE [COMPONENT...]"""
    line = line.split("#", 1)[0].strip()
    if not line.startswith("deb ") and not line.startswith("deb\t"):
        return None
    rest = line[3:].strip()
    options = {}
    if rest.startswith("["):
        inside, rest = rest[1:].split("]", 1)
        for option in inside.split():
            name, _, value = option.partition("=")
            options[name.lower()] = value
    words = rest.split()
    if len(words) < 2:
        return None
    if any(options.get(option, "no").lower() == "yes" for option in UNCHECKED):
        return None
    fields = [("URIs", words[0]), ("Suites", words[1])]
    if len(words) > 2:
        fields.append(("Components", " ".join(words[2:])))
    if "signed-by" in options:
        fields.append(("Signed-By", options["signed-by"].replace(",", " ")))
    return fields


def entries(etc):
    found = []
    one_line = [os.path.join(etc, "sources.list")] + sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.list")))
    for path in one_line:
        if os.path.isfile(path):
            with open(path) as f:
                found += [e for e in map(from_one_line, f) if e]
    for path in sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.sources"))):
        with open(path) as f:
            found += [e for e in map(from_deb822, deb822_paragraphs(f.read())) if e]
    return found


def main():
    etc = sys.argv[1] if len(sys.argv) > 1 else "/etc/apt"
    found = entries(etc)
    if not found:
        print(f"{etc}: no Debian mirror configured (no enabled, signed 'deb' entry)", file=sys.stderr)
        return 1
    print("\n\n".join("Types: deb-src\n" + "\n".join(f"{n}: {v}" for n, v in fields) for fields in found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
