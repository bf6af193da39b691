#!/usr/bin/env bash
# Runs playbook.yml with the zelsetup module of contrib/ansible against this machine, with
# zelsetup from the build; skips (77) where ansible-playbook is not installed.
set -euo pipefail
zelsetup=$1
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v ansible-playbook >/dev/null; then
    echo "SKIP: ansible-playbook not found; scripts/install-deps.sh installs ansible-core"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/setup/payload" "$work/bad" "$work/state" "$work/home"
printf 'app 1' > "$work/setup/payload/app.txt"
printf 'readme' > "$work/setup/payload/readme.txt"
cat > "$work/setup/setup.json" <<'JSON'
{"language": "en", "steps": [{"plugin": "ZelSetupCopyFiles", "parameters": ["payload/*", "%TargetDir%"]}]}
JSON
cat > "$work/bad/setup.json" <<'JSON'
{"language": "en", "steps": [{"plugin": "ZelSetupStartApp", "parameters": ["%TargetDir%/missing"]}]}
JSON
# Ansible's own files stay in the test's folder, not in the user's home.
export HOME="$work/home" ANSIBLE_LOCAL_TEMP="$work/home/tmp" ANSIBLE_LIBRARY="$here/../../contrib/ansible/library"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_INVENTORY_UNPARSED_WARNING=0
ansible-playbook -i localhost, "$here/playbook.yml" \
    -e "zelsetup=$zelsetup work=$work target=$work/target ansible_python_interpreter=/usr/bin/python3"
