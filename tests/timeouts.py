"""Fails when a test of the build tree has no time limit: a hang there would hold the whole run.

usage: timeouts.py CTEST BUILD_DIR
"""
import json
import subprocess
import sys

ctest, build = sys.argv[1:3]
listing = subprocess.run([ctest, '--test-dir', build, '--show-only=json-v1'],
                         check=True, capture_output=True, text=True).stdout
unlimited = [test['name'] for test in json.loads(listing)['tests']
             if not any(p['name'] == 'TIMEOUT' and p['value'] > 0
                        for p in test.get('properties', []))]
for name in unlimited:
    print(f'{name}: no TIMEOUT')
sys.exit(1 if unlimited else 0)
