#!/usr/bin/env python3
"""Checks that real files get the names our curated signatures give them.

    check_curated.py --cli QUARNEL-CLI --signs SIGNS.TXT
        files installed here (MinGW-w64 runtime DLLs, Wine's programs and DLLs, NSIS stubs,
        systemd-boot's EFI images)
        and small programs built on the spot with the MinGW-w64 cross compilers
    check_curated.py --cli quarnel-cli.exe --runner WINE --signs SIGNS.TXT --own-build TREE --arch x86-64
        a Windows build tree's own programs and libraries, named by its own quarnel-cli
    check_curated.py --cli QUARNEL-CLI --signs SIGNS.TXT --labels LABELS.TSV [--labels ...]
        also each curated line alone over labelled corpora (bench/labelled-corpus.sh,
        bench/real-world-corpus.sh): it may match only files of the families its name allows,
        and every line must match at least one labelled file

A set of files that is not installed is skipped with a message; the run fails when a file
gets another name, or when no file at all could be checked. First the signature files as
assembled (SIGNS.TXT and SignsDeep.txt beside it) must pass quarnel-cli --check-signs: no line
that can never be an answer, none that is read otherwise than it reads.
"""
import argparse
import collections
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

WINE64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
WINE32 = "/usr/lib/i386-linux-gnu/wine/i386-windows"
DISTLIB = "/usr/lib/python3/dist-packages/distlib"
# CPython's bdist_wininst stubs, wherever a Python that still ships them is installed.
WININST = "{/usr/lib/python3*,/usr/local/lib/python3*,%s/.pyenv/versions/*/lib/python3*}/distutils/command" % (
    os.path.expanduser("~"))
WINE_PROGRAMS = ["notepad.exe", "cmd.exe", "regedit.exe", "winecfg.exe", "explorer.exe"]
WINE_DLLS = ["kernel32.dll", "user32.dll", "ntdll.dll", "comctl32.dll", "shell32.dll", "gdi32.dll", "msvcrt.dll"]

# (name, file set, globs): every file the globs find must get exactly that name.
INSTALLED = [
    ("MinGW-w64 i686 DLL", "MinGW-w64 i686 runtime DLLs",
     ["/usr/lib/gcc/i686-w64-mingw32/*/*.dll", "/usr/i686-w64-mingw32/lib/*.dll"]),
    ("MinGW-w64 x86-64 DLL", "MinGW-w64 x86-64 runtime DLLs",
     ["/usr/lib/gcc/x86_64-w64-mingw32/*/*.dll", "/usr/x86_64-w64-mingw32/lib/*.dll"]),
    ("Wine built-in program, x86-64", "Wine's x86-64 programs", [os.path.join(WINE64, n) for n in WINE_PROGRAMS]),
    ("Wine built-in DLL, x86-64", "Wine's x86-64 DLLs", [os.path.join(WINE64, n) for n in WINE_DLLS]),
    ("Wine built-in program, i386", "Wine's i386 programs", [os.path.join(WINE32, n) for n in WINE_PROGRAMS]),
    ("Wine built-in DLL, i386", "Wine's i386 DLLs", [os.path.join(WINE32, n) for n in WINE_DLLS]),
    ("NSIS 3 installer, x86 ANSI", "NSIS x86 ANSI stubs", ["/usr/share/nsis/Stubs/*-x86-ansi"]),
    ("NSIS 3 installer, x86 Unicode", "NSIS x86 Unicode stubs", ["/usr/share/nsis/Stubs/*-x86-unicode"]),
    ("NSIS 3 installer, x86-64 Unicode", "NSIS x86-64 Unicode stubs", ["/usr/share/nsis/Stubs/*-amd64-unicode"]),
    ("MinGW-w64 x86-64 GUI", "NSIS dialog resource programs", ["/usr/share/nsis/Contrib/UIs/*.exe"]),
    ("MinGW-w64 x86-64 console", "linux-perf's test program (MinGW-w64 GCC 9.3)", ["/usr/lib/perf-core/tests/pe-file.exe"]),
    ("Microsoft Visual C++ 8.0 to 14.x runtime, x86 program", "python3-distlib's x86 launchers (Visual C++ 10.0)",
     [DISTLIB + "/t32.exe", DISTLIB + "/w32.exe"]),
    ("Microsoft Visual C++ 9.0 to 14.x runtime, x86-64 program", "python3-distlib's x86-64 launchers (Visual C++ 10.0)",
     [DISTLIB + "/t64.exe", DISTLIB + "/w64.exe"]),
    ("Microsoft Visual C++ 14.x runtime, ARM64 program", "python3-distlib's ARM64 launchers (Visual C++ 14.29)",
     [DISTLIB + "/t64-arm.exe", DISTLIB + "/w64-arm.exe"]),
    ("Microsoft Visual C++ 8.0 to 14.x runtime, x86 program", "CPython's bdist_wininst stubs, x86 (Visual C++ 8.0 to 14.0)",
     [p for v in ("8.0", "9.0", "10.0", "14.0") for p in [WININST + "/wininst-%s.exe" % v]]),
    ("Microsoft Visual C++ 9.0 to 14.x runtime, x86-64 program", "CPython's bdist_wininst stubs, x86-64",
     [WININST + "/wininst-*-amd64.exe"]),
    ("gnu-efi x86-64 EFI application", "systemd-boot EFI images",
     ["/usr/lib/systemd/boot/efi/*.efi", "/usr/lib/systemd/boot/efi/*.efi.stub"]),
]

# The families of a labelled corpus a curated name may fall on. The start-up code of a C runtime
# is linked into every program built against it, whatever compiled the rest; an installer's stub
# (and .NET's apphost) is its compiler's program.
MINGW_USERS = {"gcc-mingw", "clang-mingw", "go", "rust", "ghc", "nim"}
FAMILIES_OF_NAME = [
    (r"^MinGW-w64 ", MINGW_USERS),
    (r"^Microsoft Visual C\+\+ [0-9.x]+( to [0-9.x]+)? runtime, |^Microsoft Linker, incremental",
     {"msvc", "rust", "dotnet"}),
    (r"^Wine built-in ", {"wine"}),
    (r"^NSIS 3 installer", {"nsis"}),
    (r"^gnu-efi ", {"efi"}),
    (r"^Go ", {"go"}),
    (r"^Delphi |^Inno Setup loader", {"delphi", "inno"}),
]

CONSOLE = "int main(void) { return 0; }\n"
GUI = "#include <windows.h>\nint WINAPI WinMain(HINSTANCE i, HINSTANCE p, LPSTR c, int s) { return 0; }\n"
DLL = "#include <windows.h>\nBOOL WINAPI DllMain(HINSTANCE i, DWORD r, LPVOID p) { return TRUE; }\n"
# (arch as in our names, compiler, kind, source, flags); linked -static as the product is.
BUILT = [
    (arch, compiler, kind, source, flags)
    for arch, compiler in (("i686", "i686-w64-mingw32-gcc"), ("x86-64", "x86_64-w64-mingw32-gcc"))
    for kind, source, flags in (("console", CONSOLE, []), ("GUI", GUI, ["-mwindows"]), ("DLL", DLL, ["-shared"]))
]


def braces(pattern):
    """The patterns a shell's {a,b} would make of one (one level, as the globs here use it)."""
    start = pattern.find("{")
    if start < 0:
        return [pattern]
    end = pattern.index("}", start)
    return [pattern[:start] + choice + pattern[end + 1:] for choice in pattern[start + 1:end].split(",")]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def names_of(cli, runner, signs, paths):
    """{path: Information} as quarnel-cli --json reports it."""
    if not paths:
        return {}
    given = {(windows_path(p) if runner else p): p for p in paths}
    command = ([runner] if runner else []) + [cli, "--json=texts", "--signs", windows_path(signs) if runner else signs]
    run = subprocess.run(command + list(given), stdout=subprocess.PIPE, check=False)
    if run.returncode not in (0, 1):
        sys.exit("check_curated: %s failed with status %d" % (cli, run.returncode))
    names = {}
    for line in run.stdout.decode("utf-8").splitlines():
        record = json.loads(line)
        names[given.get(record["file"], record["file"])] = record.get("information", record.get("error"))
    return names


def check_signs(cli, runner, signs):
    """The number of signature files that quarnel-cli --check-signs finds fault with."""
    deep = os.path.join(os.path.dirname(signs), "SignsDeep.txt")
    faulty = 0
    for path, extra in ((signs, []), (deep, ["--deep"])):
        if not os.path.isfile(path):
            print("skipped: --check-signs %s (not built)" % path)
            continue
        command = ([runner] if runner else []) + [cli, "--check-signs", windows_path(path) if runner else path]
        run = subprocess.run(command + extra, stdout=subprocess.PIPE, check=False)
        findings = run.stdout.decode("utf-8", "replace").splitlines()
        print("--check-signs %s: status %d, %d findings" % (path, run.returncode, len(findings)))
        for line in findings[:20]:
            print("  " + line)
        if run.returncode != 0:
            faulty += 1
    return faulty


def compiler_for(prefix):
    for name in (prefix + "-posix", prefix):
        if shutil.which(name):
            return name
    return None


def build_programs(scratch):
    """(name, description, [path]) for each program the cross compilers here could build."""
    rows = []
    for arch, prefix, kind, source, flags in BUILT:
        compiler = compiler_for(prefix)
        name = "MinGW-w64 %s %s" % (arch, kind)
        if not compiler:
            rows.append((name, "%s %s built here (no %s)" % (arch, kind, prefix), []))
            continue
        base = os.path.join(scratch, "%s-%s" % (arch, kind))
        with open(base + ".c", "w") as f:
            f.write(source)
        output = base + (".dll" if kind == "DLL" else ".exe")
        subprocess.run([compiler, "-O2", "-static"] + flags + [base + ".c", "-o", output], check=True)
        rows.append((name, "%s %s built here with %s" % (arch, kind, compiler), [output]))
    return rows


def own_build_rows(tree, arch):
    return [
        ("MinGW-w64 %s GUI" % arch, "this build's Quarnel.exe", [os.path.join(tree, "src", "Quarnel.exe")]),
        ("MinGW-w64 %s console" % arch, "this build's console programs",
         [os.path.join(tree, "src", "cli", "quarnel-cli.exe"), os.path.join(tree, "src", "cli", "cli_test.exe")]),
        ("MinGW-w64 %s DLL" % arch, "this build's test plug-ins",
         sorted(glob.glob(os.path.join(tree, "src", "testplugins", "*.dll")))),
    ]


def curated_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.startswith("[")]


def families_of(name):
    for pattern, families in FAMILIES_OF_NAME:
        if re.search(pattern, name):
            return families
    return None


def read_labels(paths):
    labelled = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            f.readline()
            for row in f:
                cells = row.rstrip("\n").split("\t")
                if len(cells) >= 2 and os.path.isfile(cells[0]):
                    labelled[cells[0]] = cells[1]
    return labelled


def check_lines_alone(cli, runner, curated, labelled, scratch):
    """The number of curated lines that, alone, match a labelled file of another family or none."""
    faulty = 0
    for line in curated_lines(curated):
        name = line[1:line.index("=")]
        allowed = families_of(name)
        signs = os.path.join(scratch, "one-line.txt")
        with open(signs, "w", encoding="utf-8") as f:
            f.write(line + "\r\n")
        names = names_of(cli, runner, signs, sorted(labelled))
        hits = collections.Counter(labelled[p] for p, got in names.items() if got == name)
        foreign = {family: n for family, n in hits.items() if allowed is None or family not in allowed}
        print("%s: %s" % (line if len(line) < 100 else line[:97] + "...",
                          ", ".join("%s %d" % kv for kv in sorted(hits.items())) or "no labelled file"))
        if allowed is None:
            print("  no families known for this name")
        if foreign or not hits or allowed is None:
            faulty += 1
            for family, n in sorted(foreign.items()):
                print("  matches %d file(s) of %s" % (n, family))
    return faulty


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--signs", required=True)
    parser.add_argument("--runner", help="runs the Windows quarnel-cli (Wine)")
    parser.add_argument("--own-build", help="a Windows build tree whose own files are checked")
    parser.add_argument("--arch", default="x86-64")
    parser.add_argument("--labels", action="append", default=[], help="a labelled corpus's labels.tsv")
    args = parser.parse_args()

    faulty = check_signs(args.cli, args.runner, args.signs)
    with tempfile.TemporaryDirectory() as scratch:
        if args.own_build:
            rows = own_build_rows(args.own_build, args.arch)
        else:
            rows = [(name, what, sorted({p for g in globs for b in braces(g) for p in glob.glob(b) if os.path.isfile(p)}))
                    for name, what, globs in INSTALLED]
            rows += build_programs(scratch)
        names = names_of(args.cli, args.runner, args.signs, [p for _, _, paths in rows for p in paths])

        checked = wrong = 0
        for name, what, paths in rows:
            present = [p for p in paths if os.path.isfile(p)]
            if not present:
                print("skipped: %s (not here)" % what)
                continue
            bad = [(p, names.get(p)) for p in present if names.get(p) != name]
            checked += len(present)
            wrong += len(bad)
            print("%s: %d of %d files named %r" % (what, len(present) - len(bad), len(present), name))
            for path, got in bad:
                print("  %s: got %r" % (path, got))
        alone = 0
        if args.labels:
            labelled = read_labels(args.labels)
            print("each curated line alone over %d labelled files:" % len(labelled))
            alone = check_lines_alone(args.cli, args.runner, os.path.join(os.path.dirname(__file__), "curated-signs.txt"),
                                      labelled, scratch)
    print("%d checked, %d misnamed; %d signature files with findings" % (checked, wrong, faulty))
    if args.labels:
        print("%d curated lines that match another family's file or no labelled file" % alone)
    if checked == 0:
        sys.exit("check_curated: no file to check")
    sys.exit(1 if wrong or faulty or alone else 0)


if __name__ == "__main__":
    main()
