"""helper.exe as the service manager runs it: its command line, the service's registration and
status, and its processes. The `helper_exe` fixture (conftest.py) leaves the worker's service
manager as it found it."""

import os
import re
import signal
import subprocess

from .processes import processes_started_from
from .setup_program import SERVICE_KEY, SERVICE_NAME, registry_values

EVENT_SOURCE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\" + SERVICE_NAME


def run_helper(install, *args, timeout=60):
    """helper.exe from the install folder: (exit status, standard output, standard error bytes)."""
    done = install.sandbox.run([install.windows_path("helper.exe"), *args], timeout=timeout,
                               cwd=install.path, stdin=subprocess.DEVNULL, capture_output=True)
    return done.returncode, done.stdout, done.stderr


def registration(sandbox):
    """The service's registry values as reg shows them, or None when the service is not registered."""
    return registry_values(sandbox, SERVICE_KEY)


def service_status(sandbox):
    done = sandbox.run(["sc", "query", SERVICE_NAME], stdin=subprocess.DEVNULL, capture_output=True)
    text = done.stdout.decode("utf-8", "replace")
    fields = dict(re.findall(r"^\s*(STATE|WIN32_EXIT_CODE|SERVICE_EXIT_CODE)\s*:\s*(\d+)", text,
                             re.M))
    return {name: int(value) for name, value in fields.items()}


def service_processes(install):
    """Linux PIDs of helper.exe processes started from the install folder (the service itself
    while no install or uninstall command runs)."""
    return processes_started_from(install.windows_path("helper.exe"))


def remove_service(install):
    """Uninstalls whatever a test left; a service process that died without reporting stays
    "running" under Wine, so what is left of it is ended and the registration dropped directly."""
    if registration(install.sandbox) is None:
        return
    if run_helper(install, "uninstall")[0] == 0:
        return
    for pid in service_processes(install):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    install.sandbox.run(["sc", "delete", SERVICE_NAME], stdin=subprocess.DEVNULL, capture_output=True)
    install.sandbox.run(["reg", "delete", EVENT_SOURCE_KEY, "/f"], stdin=subprocess.DEVNULL,
                        capture_output=True)
