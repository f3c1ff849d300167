#!/bin/bash
# Restoring a backup into this runtime is not built yet: every call says so and fails.
echo "Restoring a backup is not available in this runtime yet." >&2
exit 1
