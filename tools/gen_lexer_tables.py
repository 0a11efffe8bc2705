#!/usr/bin/env python3
"""Builds the lexer's state and action tables from their readable form.

Reads data/lexer/state_table.txt (one row of transitions per state) and
data/lexer/actions.txt (the action list) and writes:
  klp_lex_gen.h      state and action enumerations, table and action declarations
  klp_lex_tables.cpp the (state, byte) -> action table, the action targets
                     and the action function table
Every byte of every row must be decided exactly once; a row that names a
byte twice with different actions, an unknown action or an unknown state
stops the build.
"""
import re
import sys
from pathlib import Path

BLANK = [0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20]
LETTER = (list(range(ord('A'), ord('Z') + 1)) + list(range(ord('a'), ord('z') + 1))
          + [ord('_')] + list(range(0xC3, 0xF5)))


def fail(msg):
    sys.stderr.write('gen_lexer_tables: ' + msg + '\n')
    sys.exit(1)


def read_lines(path):
    out = []
    for line in Path(path).read_text(encoding='utf-8').splitlines():
        if not line.strip() or line.startswith('#'):
            continue
        out.append(line)
    return out


def read_actions(path):
    actions = []
    for line in read_lines(path):
        idx, name, target = line.split('\t')
        if int(idx) != len(actions):
            fail('action index %s out of order' % idx)
        actions.append((name, None if target == '-' else int(target)))
    return actions


SEL_RE = re.compile(r"""
    (?P<range>(?:'(?:[^']|\\)'|[0-9A-F]{2})-(?:'(?:[^']|\\)'|[0-9A-F]{2}))
  | (?P<char>'[^']')
  | (?P<hex>[0-9A-F]{2})
  | (?P<word>blank|letter|backquote)
""", re.X)


def byte_of(tok):
    if tok.startswith("'"):
        return ord(tok[1])
    return int(tok, 16)


def parse_selectors(text, row):
    text = text.strip()
    if text == 'other bytes':
        return None
    out = []
    pos = 0
    while pos < len(text):
        if text[pos] == ' ':
            pos += 1
            continue
        m = SEL_RE.match(text, pos)
        if not m:
            fail('state %d: cannot read selector at %r' % (row, text[pos:]))
        if m.group('range'):
            lo, hi = re.match(r"('.'|[0-9A-F]{2})-('.'|[0-9A-F]{2})$", m.group('range')).groups()
            a, b = byte_of(lo), byte_of(hi)
            if a > b:
                fail('state %d: empty range %s' % (row, m.group('range')))
            out.extend(range(a, b + 1))
        elif m.group('char'):
            out.append(byte_of(m.group('char')))
        elif m.group('hex'):
            out.append(int(m.group('hex'), 16))
        else:
            w = m.group('word')
            out.extend(BLANK if w == 'blank' else LETTER if w == 'letter' else [0x60])
        pos = m.end()
    return out


def main():
    src, out_dir = Path(sys.argv[1]), Path(sys.argv[2])
    actions = read_actions(src / 'actions.txt')
    if len(actions) != 113:
        fail('expected 113 actions, found %d' % len(actions))
    rows = [line.split('\t') for line in read_lines(src / 'state_table.txt')]
    names = []
    for i, r in enumerate(rows):
        if len(r) != 3 or int(r[0]) != i:
            fail('state row %d malformed' % i)
        names.append(r[1])
    state_of = {n: i for i, n in enumerate(names)}

    by_name = {}
    set_state_for = {}
    dtlit_for = {}
    for i, (name, target) in enumerate(actions):
        if name == 'set_state':
            set_state_for[target] = i
        elif name == 'dtlit_byte':
            dtlit_for[target] = i
        elif name in by_name:
            fail('action %s listed twice' % name)
        else:
            by_name[name] = i

    def action_index(text, row):
        text = text.strip()
        if text == 'error':
            return 0
        m = re.match(r'(dtlit_byte )?to (ST_\w+)$', text)
        if m:
            st = state_of.get(m.group(2))
            if st is None:
                fail('state %d: unknown state %s' % (row, m.group(2)))
            table = dtlit_for if m.group(1) else set_state_for
            if st not in table:
                fail('state %d: no action leads to %s' % (row, m.group(2)))
            return table[st]
        if text not in by_name:
            fail('state %d: unknown action %s' % (row, text))
        return by_name[text]

    table = []
    for i, (_, _, trans) in enumerate(rows):
        entry = [None] * 256
        other = None
        for part in trans.split('; '):
            sel, _, act = part.rpartition(': ')
            if not sel:
                fail('state %d: malformed transition %r' % (i, part))
            a = action_index(act, i)
            bytes_ = parse_selectors(sel, i)
            if bytes_ is None:
                if other is not None:
                    fail('state %d: two "other bytes" entries' % i)
                other = a
                continue
            for b in bytes_:
                if entry[b] is not None and entry[b] != a:
                    fail('state %d: byte %02X decided twice' % (i, b))
                entry[b] = a
        if other is None:
            fail('state %d: no "other bytes" entry' % i)
        table.append([other if e is None else e for e in entry])

    # Header.
    h = ['// Generated by tools/gen_lexer_tables.py from data/lexer/; do not edit.',
         '#ifndef KLP_LEX_GEN_H', '#define KLP_LEX_GEN_H', '', '#include <cstdint>', '',
         'struct klpx_reader_s;', '', 'enum klp_state_e : uint32_t {']
    for i, n in enumerate(names):
        h.append('    %s = %d,' % (n, i))
    h += ['};', 'inline constexpr uint32_t KLP_STATE_COUNT = %d;' % len(names), '',
          'enum klp_action_e : uint8_t {']
    for i, (name, target) in enumerate(actions):
        if name == 'set_state':
            ident = 'KLP_ACT_TO_%s' % names[target]
        elif name == 'dtlit_byte':
            ident = 'KLP_ACT_DTLIT_TO_%s' % names[target]
        else:
            ident = 'KLP_ACT_%s' % name.upper()
        h.append('    %s = %d,' % (ident, i))
    h += ['};', 'inline constexpr uint32_t KLP_ACTION_COUNT = %d;' % len(actions), '',
          'typedef bool (*action_t)(struct klpx_reader_s *r);', '',
          'extern "C" {',
          'extern const uint8_t klp_after_state_idx_table[%d][256];' % len(names),
          'extern const uint32_t klp_action_target_state[%d];' % len(actions),
          'extern const action_t klp_action_table[%d];' % len(actions),
          'extern const bool klp_action_is_set_state[%d];' % len(actions), '']
    funcs = sorted(set(n for n, _ in actions if n not in ('set_state', 'error')))
    for f in funcs:
        h.append('bool klp_action_%s(struct klpx_reader_s *r);' % f)
    h += ['}', '', '#endif', '']
    (out_dir / 'klp_lex_gen.h').write_text('\n'.join(h), encoding='utf-8')

    c = ['// Generated by tools/gen_lexer_tables.py from data/lexer/; do not edit.',
         '#include "klp_lexer.h"', '', 'extern "C" {', '',
         'const uint8_t klp_after_state_idx_table[%d][256] = {' % len(names)]
    for i, row in enumerate(table):
        c.append('    // %d %s' % (i, names[i]))
        c.append('    {')
        for k in range(0, 256, 16):
            c.append('        ' + ', '.join('%3d' % v for v in row[k:k + 16]) + ',')
        c.append('    },')
    c += ['};', '', 'const uint32_t klp_action_target_state[%d] = {' % len(actions)]
    for i, (name, target) in enumerate(actions):
        c.append('    %d,  // %d %s' % (target if target is not None else 0, i, name))
    c += ['};', '', 'const bool klp_action_is_set_state[%d] = {' % len(actions)]
    for i, (name, _) in enumerate(actions):
        c.append('    %s,  // %d' % ('true' if name == 'set_state' else 'false', i))
    c += ['};', '', 'const action_t klp_action_table[%d] = {' % len(actions)]
    for i, (name, _) in enumerate(actions):
        if name in ('set_state', 'error'):
            c.append('    nullptr,  // %d %s' % (i, name))
        else:
            c.append('    klp_action_%s,  // %d' % (name, i))
    c += ['};', '', '}  // extern "C"', '']
    (out_dir / 'klp_lex_tables.cpp').write_text('\n'.join(c), encoding='utf-8')


if __name__ == '__main__':
    main()
