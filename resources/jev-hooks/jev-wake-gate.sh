#!/bin/bash
# Before Claude Code uses a tool. Jev sets no gate on tool use: every use goes ahead.
# Argument: the tool's environment file.
exit 0
