#!/usr/bin/env python3
"""Expected export of a core module writing two fields: the section as
json.dumps(sort_keys=True, indent=2) writes it, with <, > and & escaped.
Run by hand; the output is the expected text in
framework/types/module/genesis_test.cc."""
import json

fields = {"z_last": {"k": [1, 2], "s": "a>b"}, "a_first": "<b>&"}
text = json.dumps(fields, sort_keys=True, indent=2)
text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
print(text, end="")
