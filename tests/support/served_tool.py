# SPDX-License-Identifier: MIT
"""Shared by the scripted tests of the tool: a tool command that listens (`rmap target`,
`rmap proxy`) as a process, stopped by SIGTERM or killed on leaving a with block."""

import signal
import subprocess


class Served:
    """tool with arguments, started; .address from its first line, its log in .log once stopped."""

    def __init__(self, tool, *arguments, timeout=20):
        self.timeout = timeout
        self.process = subprocess.Popen([tool, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.first_line = self.process.stdout.readline().strip()
        self.address = self.first_line.rpartition(" ")[2]
        self.log = ""

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        _, self.log = self.process.communicate(timeout=self.timeout)
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate(timeout=self.timeout)
