#!/usr/bin/env python3
"""The package users install, and the refusal to package anything else.

ReleasePackage makes the build `make package` makes (Release, no test hooks)
in RELEASE_DIR and checks the tree that `cmake --install` makes and the .deb
that CPack makes from it: the program without the test hooks, the .desktop
file whose Exec and Icon point at what is installed, the icons in the hicolor
theme, the copyright and changelog Debian asks for, the package's own fields,
and lintian's verdict. HooksRefused runs CPack on BUILD_DIR, a build with the
test hooks, which must stop with a sentence saying why.

usage: check_package.py SOURCE_DIR BUILD_DIR RELEASE_DIR JOBS [TEST_CASE...]"""
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD, RELEASE, JOBS = sys.argv[1:5]
APP_ID = "com.haldenindustries.orvelline"
PACKAGE = "orvelline-desktop"
DOC = f"share/doc/{PACKAGE}"
ICONS = {
    f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png": size for size in (32, 128, 256)
}
FILES = {"bin/orvelline", f"share/applications/{APP_ID}.desktop",
         f"share/icons/hicolor/scalable/apps/{APP_ID}.svg", f"{DOC}/copyright",
         f"{DOC}/changelog.gz", *ICONS}
# What only a build with the test hooks reads: the variables that point it at
# another service or feed, the test control socket, the driver's switch.
HOOK_NAMES = (b"ORVELLINE_SERVICE_URL", b"ORVELLINE_UPDATE_URL", b"ORVELLINE_UPDATE_CA",
              b"ORVELLINE_TEST_CONTROL", b"--automation")
# The header-only library compiled into the program whose licence asks for its
# notice in every copy, binaries included: the stanza that names it, where its
# headers are installed, those of them whose code ends up in the program (each
# one's own copyright lines must be in the stanza), its licence's short name
# and its Debian package's copyright file, whose text of that licence ours must
# match. Asio is compiled in too, but its licence exempts object code.
COMPILED_IN = (
    ("include/nlohmann/*", "/usr/include/nlohmann",
     ("json.hpp", "detail/conversions/to_chars.hpp", "detail/output/serializer.hpp",
      "thirdparty/hedley/hedley.hpp"),
     "Expat", "/usr/share/doc/nlohmann-json3-dev/copyright"),
)
# The settings of the build behind `make package`.
RELEASE_SETTINGS = ("-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                    "-DORVELLINE_TEST_HOOKS=OFF")


def manifest(name):
    with open(os.path.join(SOURCE, "manifest", "identity.h"), encoding="utf-8") as f:
        return re.search(rf'{name} = "([^"]*)"', f.read()).group(1)


def run(*args, **kw):
    done = subprocess.run(args, capture_output=True, text=True, **kw)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}):\n"
                             f"{done.stdout[-4000:]}{done.stderr[-4000:]}")
    return done.stdout


def files_under(root):
    out = set()
    for folder, _, names in os.walk(root):
        out.update(os.path.relpath(os.path.join(folder, n), root) for n in names)
    return out


def desktop_entry(path):
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def stanzas(text):
    """The paragraphs of a Debian control-style file, as field -> value (a
    continued value keeps its lines, without their leading space)."""
    out = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.split("\n"):
            if line.startswith((" ", "\t")):
                fields[name] += "\n" + line[1:]
            else:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        out.append(fields)
    return out


def licence_body(value):
    """A License field's text below its short name, with " ." lines blank again."""
    return "\n".join("" if line == "." else line for line in value.split("\n")[1:])


class ReleasePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="orv-package-")
        # Kept between runs below the test build, so a second run rebuilds
        # only what changed.
        run("cmake", "-S", SOURCE, "-B", RELEASE, *RELEASE_SETTINGS)
        run("cmake", "--build", RELEASE, "-j", JOBS, "--target", "orvelline")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def check_tree(self, prefix):
        """The same files under `prefix`, wherever that is."""
        self.assertEqual(files_under(prefix), FILES)
        program = os.path.join(prefix, "bin", "orvelline")
        self.assertTrue(os.access(program, os.X_OK), "the program is executable")
        with open(program, "rb") as f:
            binary = f.read()
        carried = [name.decode() for name in HOOK_NAMES if name in binary]
        self.assertEqual(carried, [], "the program carries test hooks")
        for icon, size in ICONS.items():
            with open(os.path.join(prefix, icon), "rb") as f:
                header = f.read(24)
            self.assertEqual(header[1:4], b"PNG", icon)
            self.assertEqual(struct.unpack(">II", header[16:24]), (size, size), icon)
        desktop = os.path.join(prefix, "share", "applications", f"{APP_ID}.desktop")
        checked = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotRegex(checked.stdout + checked.stderr, r"(error|warning):")
        self.check_docs(os.path.join(prefix, DOC))
        return desktop_entry(desktop)

    def check_docs(self, folder):
        with open(os.path.join(folder, "copyright"), encoding="utf-8") as f:
            header, *paragraphs = stanzas(f.read())
        self.assertEqual(header["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header["Upstream-Name"], "Orvelline")
        files = {p["Files"]: p for p in paragraphs if "Files" in p}
        licences = {p["License"].split("\n")[0]: p for p in paragraphs if "Files" not in p}

        own = files["*"]
        self.assertEqual(own["Copyright"], "2026 Halden Industries")
        self.assertTrue(own["License"].startswith("proprietary\n"), own["License"])
        self.assertIn("All rights reserved.", licence_body(own["License"]))

        font = files["dist/nunito.woff2"]
        self.assertEqual(font["License"], "OFL-1.1")
        self.assertIn("The Nunito Project Authors", font["Copyright"])
        with open(os.path.join(SOURCE, "third_party", "nunito", "LICENSE"), encoding="utf-8") as f:
            ofl = f.read()
        text = licence_body(licences["OFL-1.1"]["License"])
        self.assertEqual(text.strip(), ofl[ofl.index("SIL OPEN FONT LICENSE"):].strip())

        for pattern, include, headers, licence, upstream in COMPILED_IN:
            with self.subTest(pattern):
                self.assertIn(pattern, files, "no stanza for a library compiled into the program")
                stanza = files[pattern]
                self.assertEqual(stanza["License"], licence)
                self.assertIn("/usr/bin/orvelline", stanza.get("Comment", ""))
                holders = set(stanza["Copyright"].split("\n"))
                for header in headers:
                    with open(os.path.join(include, header), encoding="utf-8") as f:
                        notices = re.findall(r"SPDX-FileCopyrightText: (.+)", f.read())
                    self.assertTrue(notices, header)
                    self.assertLessEqual(set(notices), holders, header)
                with open(upstream, encoding="utf-8") as f:
                    theirs = {p["License"].split("\n")[0]: p for p in stanzas(f.read())
                              if "Files" not in p and "License" in p}
                self.assertIn(licence, licences, "no paragraph with the licence's text")
                self.assertEqual(licence_body(licences[licence]["License"]).split(),
                                 licence_body(theirs[licence]["License"]).split())

        changelog = os.path.join(folder, "changelog.gz")
        with open(changelog, "rb") as f:
            head = f.read(10)
        # gzip -9n: no time stamp, the best compression flag.
        self.assertEqual((head[:2], head[4:8], head[8]), (b"\x1f\x8b", b"\0\0\0\0", 2))
        with gzip.open(changelog, "rt", encoding="utf-8") as f:
            first = f.readline()
        self.assertRegex(first, rf"^{PACKAGE} \({re.escape(manifest('kVersion'))}\) ")

    def test_cmake_install(self):
        prefix = os.path.join(self.tmp, "prefix")
        run("cmake", "--install", RELEASE, "--prefix", prefix)
        entry = self.check_tree(prefix)
        self.assertEqual(entry["Exec"], os.path.join(prefix, "bin", "orvelline"))
        self.assertEqual(entry["Icon"], APP_ID)

    def test_package(self):
        out = os.path.join(self.tmp, "out")
        # A packager whose umask lets the group write (Debian gives each user
        # a group of their own) must still get the modes Debian asks for.
        run("cpack", "-G", "DEB", "--config", os.path.join(RELEASE, "CPackConfig.cmake"),
            "-B", out, umask=0o002)
        version = manifest("kVersion")
        deb = os.path.join(out, f"{manifest('kPackageName')}_{version}_amd64.deb")
        self.assertTrue(os.path.isfile(deb), f"{deb} among {os.listdir(out)}")

        fields = dict(line.split(": ", 1) for line in run(
            "dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends").splitlines())
        self.assertEqual(fields["Package"], PACKAGE)
        self.assertEqual(fields["Version"], version)
        self.assertEqual(fields["Architecture"], "amd64")
        depends = {re.split(r"[ (]", d.strip())[0] for d in fields["Depends"].split(",")}
        for needed in ("pkexec", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "libpulse0",
                       "libsodium23", "libcurl4"):
            self.assertIn(needed, depends)

        for entry in run("dpkg-deb", "-c", deb).splitlines():
            mode, owner = entry.split()[:2]
            self.assertEqual(owner, "root/root", entry)
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", entry)

        root = os.path.join(self.tmp, "root")
        run("dpkg-deb", "-x", deb, root)
        entry = self.check_tree(os.path.join(root, "usr"))
        self.assertEqual(set(os.listdir(root)), {"usr"})
        self.assertEqual(entry["Exec"], "/usr/bin/orvelline")
        self.assertEqual(entry["Icon"], APP_ID)

        # Errors only: the warnings left are written down where they are
        # decided (cmake/OrvPackage.cmake).
        verdict = subprocess.run(["lintian", "--no-cfg", "--ignore-lintian-env", "--no-override", deb], capture_output=True, text=True)
        errors = [line for line in verdict.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], verdict.stdout + verdict.stderr)


class HooksRefused(unittest.TestCase):
    def test_cpack_refuses_a_build_with_test_hooks(self):
        with tempfile.TemporaryDirectory(prefix="orv-package-") as out:
            done = subprocess.run(
                ["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                 "-B", out], capture_output=True, text=True)
            said = re.sub(r"\s+", " ", done.stdout + done.stderr)
            self.assertNotEqual(done.returncode, 0, said)
            self.assertIn("This build has the test hooks (ORVELLINE_TEST_HOOKS=ON): no package is "
                          "made from it. Package a build configured without them, as `make "
                          "package` does.", said)
            self.assertEqual([n for n in files_under(out) if n.endswith(".deb")], [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
