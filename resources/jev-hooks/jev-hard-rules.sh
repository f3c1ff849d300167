#!/bin/bash
# Before Claude Code uses a tool. Jev keeps no rules of its own over tool use: every use goes ahead.
# Argument: the tool's environment file.
exit 0
