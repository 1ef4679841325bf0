"""Reads each file named on the command line with Python's configparser, set up as the
program's config.ini dialect, and prints one JSON list: per file either
{"error": kind, "lines": [bad line numbers]} or {"sections": [[name, [[key, raw, expanded]]]]},
where a value that fails to expand gives "!" and the error's kind."""
import configparser
import json
import sys


def read(path):
    parser = configparser.ConfigParser(
        delimiters=("=", ":"), comment_prefixes=("#", ";"), inline_comment_prefixes=None,
        strict=True, empty_lines_in_values=True, default_section="DEFAULT",
        interpolation=configparser.BasicInterpolation())
    try:
        with open(path, encoding="utf-8") as f:
            parser.read_file(f)
    except configparser.MissingSectionHeaderError as e:
        return {"error": type(e).__name__, "lines": [e.lineno]}
    except configparser.ParsingError as e:
        return {"error": type(e).__name__, "lines": [n for n, _ in e.errors]}
    except (configparser.Error, UnicodeDecodeError) as e:
        return {"error": type(e).__name__, "lines": []}
    sections = []
    for name in parser.sections():
        keys = []
        for key in parser.options(name):
            raw = parser.get(name, key, raw=True)
            try:
                expanded = parser.get(name, key)
            except configparser.Error as e:
                expanded = "!" + type(e).__name__
            keys.append([key, raw, expanded])
        sections.append([name, keys])
    return {"sections": sections}


json.dump([read(p) for p in sys.argv[1:]], sys.stdout)
