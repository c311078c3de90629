#!/bin/bash
# A program that crashes must end with its exception's code. Wine's default debugger, started on an
# unhandled exception, now and then lets the crashed program end with exit code 0 (measured: about
# half the runs of a test program that crashed half-way passed); with no debugger to start, Wine ends
# the program with the exception's code every time.
set -euo pipefail
"$ZOD_WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
    >/dev/null
