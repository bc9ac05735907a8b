"""The peer runs of the tests against mgcv: Rscript when it and mgcv are
there (None otherwise, the caller then skips with exit code 77), and an R
script run in the work directory."""
import shutil
import subprocess


def rscript_with_mgcv():
    """The path of Rscript when mgcv loads in it; None, with the reason
    printed, otherwise."""
    rscript = shutil.which("Rscript")
    if not rscript:
        print("skipped: no Rscript")
        return None
    if subprocess.run([rscript, "-e", "library(mgcv)"], capture_output=True).returncode != 0:
        print("skipped: no mgcv")
        return None
    return rscript


def run_r(rscript, work, script, *args):
    """stdout of `Rscript -e script args...` run in work."""
    return subprocess.run([rscript, "-e", script, *args], cwd=work, capture_output=True, text=True,
                          check=True).stdout
