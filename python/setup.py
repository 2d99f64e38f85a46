"""The wheel carries its own libcellshot.so.0 beside the module, which the
module loads before the system's: building it (``pip wheel
--no-build-isolation --no-deps ./python``) builds the library from the
source tree above with CMake, or copies the one CELLSHOT_WHEEL_LIBRARY
names. The rest of the metadata is in pyproject.toml."""

import os
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SONAME = "libcellshot.so.0"


def built_library():
    """The path of the library to carry: CELLSHOT_WHEEL_LIBRARY, or a
    Release build of the source tree's."""
    given = os.environ.get("CELLSHOT_WHEEL_LIBRARY")
    if given:
        return given
    if not os.path.exists(os.path.join(SOURCE, "CMakeLists.txt")):
        raise SystemExit("cellshot: the wheel builds libcellshot from the source tree, and %s has none; "
                         "set CELLSHOT_WHEEL_LIBRARY to a built %s" % (SOURCE, SONAME))
    build = os.path.join(HERE, "build", "libcellshot")
    subprocess.check_call(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                           "-DCELLSHOT_BUILD_TESTS=OFF", "-DCELLSHOT_BUILD_BENCH=OFF"])
    # The whole build: Ninja takes a target named "cellshot" for the tool's
    # file of that name, not the library.
    subprocess.check_call(["cmake", "--build", build])
    return os.path.join(build, SONAME)


class BuildPyWithLibrary(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "cellshot", SONAME)
        shutil.copyfile(os.path.realpath(built_library()), target)
        os.chmod(target, 0o755)


class PlatformWheel(bdist_wheel):
    """A wheel for this platform (the library is machine code) that any
    Python 3 can use (the module itself is ctypes, with no extension)."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


class WithLibrary(Distribution):
    """Machine code inside: installed as platform-specific files."""

    def has_ext_modules(self):
        return True


setup(distclass=WithLibrary, cmdclass={"build_py": BuildPyWithLibrary, "bdist_wheel": PlatformWheel})
