"""The snippets of docs/python.md run in order, in one namespace, as a notebook runs its cells:
what the document shows is what the package does."""
import os
import re

import pytest

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "python.md")


def snippets():
    with open(DOC, encoding="utf-8") as f:
        return re.findall(r"^```python\n(.*?)^```$", f.read(), re.S | re.M)


def test_the_document_has_snippets():
    assert len(snippets()) >= 6


def test_the_snippets_run_in_order():
    namespace = {}
    for number, code in enumerate(snippets(), 1):
        try:
            exec(compile(code, "docs/python.md, snippet %d" % number, "exec"), namespace)
        except Exception as e:
            pytest.fail("docs/python.md, snippet %d: %s: %s" % (number, type(e).__name__, e))


def test_the_readme_names_every_group_keyword():
    """The README's Python part lists the keywords by hand: each of quarnel.GROUPS is there."""
    import quarnel

    readme = os.path.join(os.path.dirname(DOC), "..", "README.md")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    listed = re.search(r"The groups beyond the headers are keywords named as quarnel-cli's options \((.*?)\)",
                       text, re.S)
    assert listed, "the README's sentence on the keywords moved"
    names = set(re.findall(r"`(\w+)`", listed.group(1)))
    assert set(quarnel.GROUPS) | {"all"} <= names, sorted(set(quarnel.GROUPS) - names)
