"""The checks compare with Debian's python3-pefile, which lives in the system interpreter's
path: a python3 earlier in PATH (pyenv, a virtualenv) does not see it, so a check started by
such an interpreter starts itself again under Debian's."""
import os
import sys

DEBIAN_PYTHON = "/usr/bin/python3"


def require_pefile(program):
    """Returns when pefile can be imported; otherwise runs the check again under Debian's
    interpreter, or ends it with the reason."""
    try:
        import pefile  # noqa: F401
    except ImportError:
        if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.path.exists(DEBIAN_PYTHON):
            os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
        sys.exit("%s: Python's pefile is missing (Debian package python3-pefile; tools/build/setup.sh installs it)" %
                 program)
