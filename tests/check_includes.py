#!/usr/bin/env python3
"""The library's includes run one way: each folder of src/ includes only
itself and the folders before it in the order data flows, classic and vt
(the two emulations) never include each other, no two files include each
other through any chain, and the tool sees only the public headers."""
import os
import re
import sys

ORDER = {'base': 0, 'classic': 1, 'vt': 1, 'draw': 2, 'encode': 3, 'io': 4, 'api': 5, 'script': 6}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes(path):
    with open(path, encoding='utf-8') as f:
        return INCLUDE.findall(f.read())


def main(root):
    src = os.path.join(root, 'src')
    faults = []
    graph = {}
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in ORDER:
            faults.append(f'src/{folder}: a folder with no place in the order (tests/check_includes.py)')
            continue
        for name in sorted(os.listdir(os.path.join(src, folder))):
            if not name.endswith(('.h', '.cpp')):
                continue
            here = f'{folder}/{name}'
            graph[here] = []
            for inc in includes(os.path.join(src, folder, name)):
                if inc.startswith('cellshot'):
                    continue  # the public headers
                there = inc.split('/')[0]
                if there not in ORDER:
                    faults.append(f'src/{here}: includes "{inc}", which names no folder')
                    continue
                graph[here].append(inc)
                if there != folder and ORDER[there] >= ORDER[folder]:
                    faults.append(f'src/{here}: includes {inc}, from a folder that is not before {folder}/')
    # Cycles between files, through any chain of includes.
    state = {}

    def visit(node, chain):
        state[node] = 'open'
        for nxt in graph.get(node, []):
            if state.get(nxt) == 'open':
                faults.append('include cycle: ' + ' -> '.join(chain[chain.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, chain + [nxt])
        state[node] = 'done'

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    tools = os.path.join(root, 'tools')
    for name in sorted(os.listdir(tools)):
        if name.endswith(('.h', '.cpp')):
            for inc in includes(os.path.join(tools, name)):
                if '/' in inc:
                    faults.append(f'tools/{name}: includes "{inc}"; the tool uses the public headers only')
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')))
