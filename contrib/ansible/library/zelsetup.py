#!/usr/bin/python3
# An Ansible module that installs and uninstalls setups with zelsetup, and tells whether a
# machine already has a setup as it should: built on zelsetup's --json events and exit codes.

DOCUMENTATION = r'''
---
module: zelsetup
short_description: Install a ZelSetup setup into a target directory, or uninstall it
description:
  - C(state=present) runs the setup unless the newest installation of the same setup (the same
    description and payload, by their SHA-256) recorded for the target still verifies; the task
    is C(changed) only when it ran.
  - C(state=absent) uninstalls every installation recorded for the target; files changed since
    the installation are kept unless I(force) is set.
  - In check mode nothing is changed; the result says what would change, with the differences
    that C(zelsetup verify) found.
  - A failure is a failed task with zelsetup's message in C(msg), its exit code in C(rc) and its
    events in C(events).
options:
  setup:
    description: The setup description (setup.json); needed with C(state=present).
    type: path
  target:
    description: The target directory.
    type: path
    required: true
  state:
    description: Whether the setup is to be installed there.
    type: str
    choices: [present, absent]
    default: present
  answer:
    description: How the setup's questions are answered (C(zelsetup run --answer)).
    type: str
    choices: [yes, yes-to-all, no, no-to-all]
    default: yes-to-all
  setup_dir:
    description: The setup folder, when it is not the description's (C(--setup-dir)).
    type: path
  state_dir:
    description: zelsetup's state directory (C(--state-dir)); zelsetup's default when not given.
    type: path
  force:
    description: With C(state=absent), remove files changed since the installation too.
    type: bool
    default: false
  executable:
    description: The zelsetup program.
    type: path
    default: zelsetup
'''

EXAMPLES = r'''
- name: The application is installed
  zelsetup:
    setup: /srv/setups/app/setup.json
    target: /opt/app
    state: present

- name: The application is gone
  zelsetup:
    target: /opt/app
    state: absent
'''

import json

from ansible.module_utils.basic import AnsibleModule

# zelsetup's exit codes that this module acts on.
EXIT_SUCCESS = 0
EXIT_DIFFERS = 7
EXIT_NOT_INSTALLED = 8


def zelsetup(module, arguments):
    """Runs zelsetup with --json; its exit code, its events and its standard error."""
    command = [module.params['executable']] + arguments + ['--json']
    if module.params['state_dir']:
        command += ['--state-dir', module.params['state_dir']]
    rc, out, err = module.run_command(command)
    events = []
    for line in out.splitlines():
        try:
            event = json.loads(line)
        except ValueError:
            continue  # a line of a program the setup started
        if isinstance(event, dict) and 'event' in event:
            events.append(event)
    return rc, events, err


def end_of(events):
    ends = [event for event in events if event.get('event') == 'end']
    return ends[-1] if ends else {}


def fail(module, what, rc, events, err, **result):
    end = end_of(events)
    message = end.get('error') or end.get('summary') or err.strip() or 'zelsetup exited with %d' % rc
    module.fail_json(msg='%s: %s' % (what, message), rc=rc, error=message, events=events, stderr=err,
                     **result)


def differences(events):
    return [event.get('text', event.get('path')) for event in events if event.get('event') == 'difference']


def present(module):
    params = module.params
    if not params['setup']:
        module.fail_json(msg='state=present needs setup')
    setup_dir = ['--setup-dir', params['setup_dir']] if params['setup_dir'] else []
    rc, events, err = zelsetup(module, ['verify', '--target', params['target'], '--setup', params['setup']]
                               + setup_dir)
    if rc == EXIT_SUCCESS:
        installation = [event for event in events if event.get('event') == 'installation']
        module.exit_json(changed=False, installation=installation[0]['id'] if installation else None,
                         msg='installed, and everything is as installed')
    if rc not in (EXIT_DIFFERS, EXIT_NOT_INSTALLED):
        fail(module, 'zelsetup verify failed', rc, events, err)
    found = differences(events)
    reason = ('installed, but not as installed' if rc == EXIT_DIFFERS
              else 'no installation of this setup is recorded for the target')
    # A non-zero rc would fail the task; verify's own code is in verify_rc.
    if module.check_mode:
        module.exit_json(changed=True, verify_rc=rc, differences=found, msg='would install: ' + reason)
    rc, events, err = zelsetup(module, ['run', params['setup'], '--target', params['target'],
                                        '--answer', params['answer']] + setup_dir)
    if rc != EXIT_SUCCESS:
        fail(module, 'zelsetup run failed', rc, events, err, differences=found)
    module.exit_json(changed=True, rc=rc, differences=found, msg='installed: ' + reason)


def absent(module):
    params = module.params
    rc, events, err = zelsetup(module, ['list', '--target', params['target']])
    if rc == EXIT_NOT_INSTALLED:
        module.exit_json(changed=False, msg='no installation is recorded for the target')
    if rc != EXIT_SUCCESS:
        fail(module, 'zelsetup list failed', rc, events, err)
    installations = [event['id'] for event in events if event.get('event') == 'installation']
    if module.check_mode:
        module.exit_json(changed=True, rc=rc, installations=installations, msg='would uninstall')
    arguments = ['uninstall', '--target', params['target'], '--answer', 'yes']
    if params['force']:
        arguments.append('--force')
    rc, events, err = zelsetup(module, arguments)
    if rc != EXIT_SUCCESS:
        fail(module, 'zelsetup uninstall failed', rc, events, err, installations=installations)
    kept = [event['path'] for event in events if event.get('event') == 'kept']
    module.exit_json(changed=True, rc=rc, installations=installations, kept=kept, msg='uninstalled')


def main():
    module = AnsibleModule(
        argument_spec=dict(
            setup=dict(type='path'),
            target=dict(type='path', required=True),
            state=dict(type='str', choices=['present', 'absent'], default='present'),
            answer=dict(type='str', choices=['yes', 'yes-to-all', 'no', 'no-to-all'], default='yes-to-all'),
            setup_dir=dict(type='path'),
            state_dir=dict(type='path'),
            force=dict(type='bool', default=False),
            executable=dict(type='path', default='zelsetup'),
        ),
        supports_check_mode=True,
    )
    if module.params['state'] == 'present':
        present(module)
    absent(module)


if __name__ == '__main__':
    main()
