#!/usr/bin/env python3
"""Records the sessions under tests/vt/recorded/: a real program's output bytes and its expected screen.

Run by hand:  python3 tools/recorded-sessions/record.py [case...]      (all cases when none is named)
Needs bash, vim, less, htop, vttest, dialog, man-db and tmux (apt-get install ...); the build and CI only
replay the committed files and need none of them.

Each program runs on a pseudo-terminal of 24 rows by 80 columns that this script drives: it types the
case's keys, waits for the output to settle after each, and keeps every byte the program writes. The
environment is fixed (TERM=xterm-256color, LANG=C.UTF-8, a home directory of made-up files, a plain
prompt) and no path of the machine is shown, so the bytes do not depend on where they were recorded.

The expected screen does not come from Halcyrune: the bytes are replayed into tmux at the same size
(output processing off, as the program's own pseudo-terminal already translated them) and tmux's pane is
captured. Where tmux differs from xterm, the case carries a correction below (with the reason, which goes
into its case.txt) that turns tmux's screen into xterm's. A recording is never compared with Halcyrune
here: run the vt tests afterwards and look into every difference.
"""

import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, '..', '..', 'tests', 'vt', 'recorded'))
ROWS, COLUMNS = 24, 80

# Keys.
ENTER, ESC, TAB = b'\r', b'\x1b', b'\t'
# Cursor keys as a terminal sends them in normal mode and, once a program sets the cursor keys to application
# mode (ncurses programs do), in application mode.
F1, UP = b'\x1bOP', b'\x1b[A'
DOWN_APPLICATION = b'\x1bOB'

BASHRC = r"""PS1='\w $ '
PS2='> '
HISTFILE=
unset PROMPT_COMMAND
export LS_COLORS='di=01;34:ln=01;36:ex=01;32:*.txt=00;33'
alias ls='ls --color=auto'
"""

INPUTRC = "set bell-style none\nset show-all-if-ambiguous off\nset completion-query-items 100\n"

VIMRC = """set nocompatible
set ruler showcmd laststatus=2 number
set shortmess+=I
set belloff=all
syntax on
filetype plugin indent on
"""

NOTES_C = """#include <stdio.h>

/* Sums the numbers given on the command line. */
int main(int argc, char **argv)
{
\tint total = 0;
\tfor (int i = 1; i < argc; ++i)
\t\ttotal += atoi(argv[i]);
\tprintf("total %d\\n", total);
\treturn 0;
}
"""

# A text to page: numbered lines, tabs, a few lines longer than the screen and some UTF-8.
def pager_text():
    words = ['lantern', 'harbour', 'quiet', 'ledger', 'copper', 'meadow', 'signal', 'orchard', 'vellum', 'ember']
    lines = []
    for n in range(1, 121):
        line = f'{n:3d}\t' + ' '.join(words[(n * k) % len(words)] for k in range(1, 4 + n % 5))
        if n % 17 == 0:
            line += ' ' + ' '.join(words) * 2
        if n % 23 == 0:
            line += ' — naïve café ½ → ☕'
        lines.append(line)
    return '\n'.join(lines) + '\n'

HTOPRC = """htop_version=3.2.2
config_reader_min_version=3
fields=0 48 17 18 38 39 40 2 46 47 49 1
hide_kernel_threads=1
hide_userland_threads=1
shadow_other_users=0
show_thread_names=0
show_program_path=1
highlight_base_name=0
highlight_deleted_exe=1
highlight_megabytes=1
highlight_threads=1
highlight_changes=0
highlight_changes_delay_secs=5
find_comm_in_cmdline=1
strip_exe_from_cmdline=1
show_merged_command=0
header_margin=1
screen_tabs=0
detailed_cpu_time=0
cpu_count_from_one=0
show_cpu_usage=1
show_cpu_frequency=0
update_process_names=0
account_guest_in_cpu_meter=0
color_scheme=0
enable_mouse=0
delay=10
hide_function_bar=0
header_layout=two_50_50
column_meters_0=CPU Memory Swap
column_meter_modes_0=1 1 1
column_meters_1=Tasks LoadAverage
column_meter_modes_1=2 2
tree_view=0
sort_key=46
tree_sort_key=0
sort_direction=-1
tree_sort_direction=1
tree_view_always_by_pid=0
all_branches_collapsed=0
"""


# Queries a program waits on before it goes on (vttest does), answered as a VT220-level xterm would. Other
# queries stay unanswered: the programs recorded here carry on without an answer.
ANSWERS = [(b'\x1b[0c', b'\x1b[?62;1;6;9;15;22c'), (b'\x1b[c', b'\x1b[?62;1;6;9;15;22c')]


def wait(seconds):
    return ('wait', seconds)


def send(keys, settle=0.4):
    return ('send', keys, settle)


def expect(text, timeout=10.0):
    return ('expect', text.encode() if isinstance(text, str) else text, timeout)


CASES = {
    'bash-completion': dict(
        description='bash at a plain prompt: tab completion of a unique and of an ambiguous file name, '
                    'a coloured ls in columns, a command line longer than the screen and a history recall',
        command=['bash', '--noprofile', '--rcfile', '.bashrc', '-i'],
        files={'.bashrc': BASHRC, 'alpha-notes.txt': 'one\n', 'alphabet.txt': 'two\n', 'beta-report.md': 'three\n',
               'gamma/readme': 'four\n', 'run.sh': '#!/bin/sh\necho run\n'},
        executable=['run.sh'],
        steps=[expect('$ '), send(b'ls'), send(ENTER), send(b'cat be'), send(TAB), send(ENTER),
               send(b'cat alp'), send(TAB), send(TAB), send(TAB), send(b'b'), send(TAB), send(ENTER),
               send(b'echo ' + b'the quick brown fox jumps over the lazy dog ' * 2 + b'and then some'), send(ENTER),
               send(b'cd gam'), send(TAB), send(ENTER), send(b'printf "%s|%5s|\\n" a b'), send(ENTER),
               send(UP), send(UP)]),
    'vim-editing': dict(
        description='vim editing a C file: syntax colours, line numbers, an insertion, a deleted line, a '
                    'substitution, an undo and a write, with the status line and ruler',
        command=['vim', '-u', '.vimrc', '-i', 'NONE', 'notes.c'],
        files={'.vimrc': VIMRC, 'notes.c': NOTES_C},
        steps=[expect('All'), wait(0.5), send(b'3G'), send(b'dd'), send(b'jo'), send(b'\tint unused = 7;'),
               send(ESC), send(b':%s/total/sum/g' + ENTER), send(b'u'), send(b'G'), send(b'O/* end */'), send(ESC),
               send(b':w' + ENTER, settle=0.8), send(b'gg'), send(b'/printf' + ENTER)]),
    'less-paging': dict(
        description='less paging a text file with tabs, long wrapped lines and UTF-8: two pages forward, '
                    'half a page back, a search with its highlighted matches',
        command=['less', 'pages.txt'],
        env={'LESSHISTFILE': '-', 'LESS': ''},
        files={'pages.txt': pager_text()},
        steps=[expect('pages.txt'), send(b' '), send(b' '), send(b'u'), send(b'/copper' + ENTER), send(b'n')]),
    'bash-wide-text': dict(
        description='bash printing wide and combining text: CJK wrapping at the right margin where a wide '
                    'character no longer fits, emoji, accents made of combining marks, and a tab after them',
        command=['bash', '--noprofile', '--rcfile', '.bashrc', '-i'],
        files={'.bashrc': BASHRC, 'wide.txt': ('漢字かなカナ한글' * 6 + '\n' + 'a' + '字' * 40 + 'end\n'
                                               + 'e\u0301 a\u0308 n\u0303\tafter\n'
                                               + '\U0001F600\U0001F680 two emoji\t|\n' + '¡' * 85 + '\n')},
        steps=[expect('$ '), send(b'cat wide.txt'), send(ENTER), send(b'echo \xe5\xad\x97\xe5\xad\x97'),
               send(ENTER)]),
    'vim-split-windows': dict(
        description='vim with the screen split in two windows: scrolling one window inside a scrolling region, '
                    'a long line wrapped in the other, and both status lines',
        command=['vim', '-u', '.vimrc', '-i', 'NONE', 'pages.txt'],
        files={'.vimrc': VIMRC, 'pages.txt': pager_text()},
        steps=[expect('Top'), wait(0.5), send(b':split' + ENTER), send(b'40G'), send(b'\x05' * 5),
               send(b'\x17j'), send(b'51G'), send(b'\x19' * 3), send(b'\x17k')]),
    'htop-redraw': dict(
        description='htop alone in its own process namespace: meters, the process list, its help screen and '
                    'back, sorting and the tree view, redrawn in full several times',
        command=['unshare', '--pid', '--fork', '--mount-proc', 'htop'],
        env={'XDG_CONFIG_HOME': 'config'},
        files={'config/htop/htoprc': HTOPRC},
        steps=[expect('Tasks'), wait(1.5), send(F1, settle=0.8), send(b'q', settle=0.8), send(b'M', settle=0.8),
               send(b't', settle=1.5)]),
    'dialog-menu': dict(
        description='a dialog menu box with line-drawing borders, a shadow and a moved selection',
        command=['dialog', '--title', 'Pick one', '--menu', 'Choose a fruit to plant:', '15', '50', '5',
                 'apple', 'Crisp and red', 'pear', 'Soft and green', 'plum', 'Purple', 'quince', 'Fragrant',
                 'fig', 'Sweet'],
        steps=[expect('Cancel'), send(DOWN_APPLICATION), send(DOWN_APPLICATION)]),
    'man-page': dict(
        description='man showing a page through less: bold and underlined words, indented paragraphs',
        command=['man', '-l', 'tool.1'],
        env={'MANPAGER': 'less', 'LESSHISTFILE': '-', 'LESS': '', 'MAN_KEEP_FORMATTING': '1'},
        files={'tool.1': """.TH TOOL 1 "" "Example 1.0" "Example Manual"
.SH NAME
tool \\- shows how a manual page is drawn
.SH SYNOPSIS
.B tool
[\\fB\\-v\\fR]
[\\fB\\-o\\fR \\fIfile\\fR]
.IR input ...
.SH DESCRIPTION
.B tool
reads each
.I input
and writes what it finds, one line for each word, to standard output or to the
.I file
named by
.BR \\-o .
.SH OPTIONS
.TP
.B \\-v
Say more about what is being done.
.TP
.BI \\-o " file"
Write to
.I file
instead of standard output.
.SH EXIT STATUS
Zero when every input was read, one otherwise.
"""},
        steps=[expect('Manual page'), wait(0.5)]),
}


# Where tmux shows something other than xterm, the screen it captured is corrected to what xterm shows:
# each correction says why, and the note goes into the case's case.txt.
def stars_at(column, rows):
    return lambda screen: [' ' * column + '*' if row in rows else line for row, line in enumerate(screen)]


def autowrap_margins(screen):
    # vttest's own statement of the result: the letters I to Z down both margins, in order.
    return screen[:2] + [chr(0x49 + k) + ' ' * 78 + chr(0x69 + k) for k in range(18)] + screen[20:]


def origin_mode_line(screen):
    text = 'Origin mode test. This line should be at the bottom of the screen.'
    return [line if line != text else '' for line in screen[:-1]] + [text]


def british_pound(screen):
    return [line.replace('#', '\u00a3') if row == 7 else line for row, line in enumerate(screen)]


def forward_tabs(screen):
    # CHT steps to the next stops (columns 9, 17, ... 73, then the right margin), as HT does.
    plus = [' '] * 80
    for column in list(range(8, 73, 8)) + [79]:
        plus[column] = '+'
    return screen[:1] + screen[7:9] + screen[3:4] + [''.join(plus).rstrip()] + screen[5:]


VTTEST = {
    'vttest-menu': ('the vttest main menu', [], None),
    'vttest-cursor-box': ('cursor movements: a border of * and + drawn with CUP, CUF, CUB, IND, RI and NEL, and a '
                          'frame of E around text', [b'1'], None),
    'vttest-autowrap': ('autowrap mixed with controls: backspace, tab and carriage return at the right margin '
                        'inside a scrolling region', [b'1', b'', b''],
                        ('tmux moves a backspace after a pending wrap to the last column rather than the one '
                         'before it, breaking every fourth pair; xterm keeps the letters in order down both '
                         'margins, as vttest asks', autowrap_margins)),
    'vttest-controls-in-sequences': ('controls inside escape sequences: BS, CR, VT and LF in the middle of CSI '
                                     'sequences', [b'1', b'', b'', b'', b''], None),
    'vttest-leading-zeros': ('leading zeros in CSI parameters', [b'1', b'', b'', b'', b'', b''], None),
    'vttest-wraparound': ('three lines of * written with autowrap on and then off', [b'2'], None),
    'vttest-origin-mode': ('origin mode with a two-line scrolling region at the bottom, after the soft and jump '
                           'scroll tests', [b'2'] + [b''] * 10,
                           ('tmux homes the cursor to the top of the screen after DECSTBM while origin mode is '
                            'set; xterm homes it to the top margin, so the line ends at the bottom as vttest '
                            'says', origin_mode_line)),
    'vttest-save-restore': ('DECSC and DECRC keeping position, attributes and character set: ten characters of '
                            'each flavour and a rectangle of A', [b'2'] + [b''] * 14, None),
    'vttest-insert-delete-line': ('the screen accordion of IL and DL inside a scrolling region', [b'8'], None),
    'vttest-delete-character': ('DCH staggering the right column of a full screen', [b'8'] + [b''] * 5, None),
    'vttest-insert-character': ('ICH building a line of letters from the right', [b'8'] + [b''] * 6, None),
    'vttest-character-sets': ('the VT100 character sets through G0 with SI and G1 with SO: ASCII, British, DEC '
                              'Special Graphics and the alternate ROM sets', [b'3', b'8'],
                              ('tmux has no British set and shows # where xterm shows the pound sign',
                               british_pound)),
    'vttest-position-absolute': ('a box of * drawn with HPA', [b'11', b'5', b'1'], None),
    'vttest-back-tab': ('tab stops numbered with CBT', [b'11', b'5', b'2'], None),
    'vttest-forward-tab': ('CHT with 1, with larger counts and HT side by side', [b'11', b'5', b'4'],
                           ('tmux ignores CHT; xterm moves to the next tab stops, so the lines of * match the '
                            'plain tabs as vttest says', forward_tabs)),
    'vttest-scroll-left': ('SL shifting a diagonal into a column', [b'11', b'7', b'4'],
                           ('tmux ignores SL; xterm shifts every row, leaving a column of * at column 40 as '
                            'vttest says', stars_at(39, range(20)))),
    'vttest-scroll-right': ('SR shifting a diagonal into a column', [b'11', b'7', b'5'],
                            ('tmux ignores SR; xterm shifts every row, leaving a column of * at column 40 as '
                             'vttest says', stars_at(39, range(20)))),
}

for _name, (_description, _choices, _correction) in VTTEST.items():
    CASES[_name] = dict(description=_description, command=['vttest'], correction=_correction,
                        steps=[expect('Enter choice number'), wait(0.5)]
                        + [send(choice + ENTER, settle=1.0) for choice in _choices])


def environment(home, extra):
    env = {
        'HOME': home, 'TERM': 'xterm-256color', 'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8', 'SHELL': '/bin/bash',
        'PATH': '/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin', 'INPUTRC': os.path.join(home, '.inputrc'),
        'USER': 'user', 'LOGNAME': 'user', 'COLUMNS': str(COLUMNS), 'LINES': str(ROWS), 'TZ': 'UTC',
    }
    env.update(extra)
    return env


def record(name, case, home):
    os.makedirs(home)
    with open(os.path.join(home, '.inputrc'), 'w') as f:
        f.write(INPUTRC)
    for path, text in case.get('files', {}).items():
        full = os.path.join(home, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write(text)
    for path in case.get('executable', []):
        os.chmod(os.path.join(home, path), 0o755)

    pid, fd = pty.fork()
    if pid == 0:
        # The size is set before the program starts, so that it never sees a change of size.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack('HHHH', ROWS, COLUMNS, 0, 0))
        os.chdir(home)
        os.execvpe(case['command'][0], case['command'], environment(home, case.get('env', {})))
    output = bytearray()

    def read_for(seconds, quiet=None):
        end = time.monotonic() + seconds
        last = time.monotonic()
        while time.monotonic() < end:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                output.extend(chunk)
                for query, answer in ANSWERS:
                    if query in chunk:
                        os.write(fd, answer)
                last = time.monotonic()
            elif quiet is not None and time.monotonic() - last >= quiet:
                return

    mark = 0
    for step in case['steps']:
        if step[0] == 'wait':
            read_for(step[1])
        elif step[0] == 'send':
            os.write(fd, step[1])
            read_for(5.0, quiet=step[2])
        elif step[0] == 'expect':
            end = time.monotonic() + step[2]
            while step[1] not in output[mark:] and time.monotonic() < end:
                read_for(0.1)
            if step[1] not in output[mark:]:
                sys.exit(f'{name}: never saw {step[1]!r}')
            read_for(2.0, quiet=0.3)
        mark = len(output)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)
    if home.encode() in output or os.path.dirname(home).encode() in output:
        sys.exit(f'{name}: the recording shows the temporary path')
    return bytes(output)


# DEC Special Graphics, bytes 0x60..0x7E, as xterm shows them.
DEC_SPECIAL = [
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,
    0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,
    0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,
    0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
]


def graphics_spelled_out(stream):
    """The stream with the characters printed in DEC Special Graphics written as their UTF-8 equivalents.

    tmux keeps such cells as ASCII letters with a flag that capture-pane drops (a border comes out as
    "lqqk"), so the reference replay gets the characters spelled out. Only what the recorded programs use
    is followed: G0 and G1 designations, SO and SI, DECSC and DECRC, and escape sequences and control
    strings passed over unchanged."""
    out = bytearray()
    sets = [False, False]  # G0, G1: True while DEC Special Graphics is designated
    shifted = False
    saved = ([False, False], False)
    i = 0
    while i < len(stream):
        byte = stream[i]
        if byte == 0x1B and i + 1 < len(stream):
            kind = stream[i + 1]
            if kind == 0x5B:  # CSI: parameters and intermediates, then a final byte
                j = i + 2
                while j < len(stream) and not 0x40 <= stream[j] <= 0x7E:
                    j += 1
            elif kind in b']P_^X':  # control strings end at BEL (OSC) or ST
                j = i + 2
                while j < len(stream) and stream[j] != 0x07 and stream[j:j + 2] != b'\x1b\\':
                    j += 1
                j += 0 if j < len(stream) and stream[j] == 0x07 else 1
            else:
                j = i + 1
                while j < len(stream) and 0x20 <= stream[j] <= 0x2F:
                    j += 1
                if stream[i + 1] in b'()' and j == i + 2 and j < len(stream):
                    sets[stream[i + 1] - 0x28] = stream[j] == 0x30
                elif kind == 0x37:  # DECSC keeps the character sets with the cursor; DECRC brings them back
                    saved = (list(sets), shifted)
                elif kind == 0x38:
                    sets, shifted = list(saved[0]), saved[1]
            out += stream[i:j + 1]
            i = j + 1
            continue
        if byte in (0x0E, 0x0F):
            shifted = byte == 0x0E
        if 0x60 <= byte <= 0x7E and sets[1 if shifted else 0]:
            out += chr(DEC_SPECIAL[byte - 0x60]).encode()
        else:
            out.append(byte)
        i += 1
    return bytes(out)


def tmux_reference(bytes_, work):
    """The screen and cursor tmux shows after the bytes, as rows of text with trailing blanks trimmed."""
    stream = os.path.join(work, 'stream.bin')
    with open(stream, 'wb') as f:
        f.write(graphics_spelled_out(bytes_))
    config = os.path.join(work, 'tmux.conf')
    with open(config, 'w') as f:
        f.write('set -g status off\nset -g default-terminal tmux-256color\n')
    socket = os.path.join(work, 'tmux.socket')
    tmux = ['tmux', '-S', socket, '-f', config]
    subprocess.run(tmux + ['new-session', '-d', '-x', str(COLUMNS), '-y', str(ROWS), '-s', 'reference',
                           f'stty raw -echo; cat {stream}; touch {stream}.done; sleep 600'], check=True)
    try:
        for _ in range(100):
            if os.path.exists(stream + '.done'):
                break
            time.sleep(0.1)
        time.sleep(0.5)
        rows = subprocess.run(tmux + ['capture-pane', '-p', '-t', 'reference'], check=True,
                              capture_output=True).stdout.decode('utf-8', 'replace').split('\n')
        cursor = subprocess.run(tmux + ['display', '-p', '-t', 'reference', '#{cursor_y} #{cursor_x}'], check=True,
                                capture_output=True).stdout.decode().split()
    finally:
        subprocess.run(tmux + ['kill-server'], check=False)
    rows = [row.rstrip(' ') for row in rows[:ROWS]]
    rows += [''] * (ROWS - len(rows))
    return rows, (int(cursor[0]), int(cursor[1]))


def main():
    names = sys.argv[1:] or list(CASES)
    work = tempfile.mkdtemp()
    try:
        for name in names:
            case = CASES[name]
            # The home directory's name is fixed, so nothing of it varies even where a program shows it.
            home = os.path.join(work, name, 'home')
            stream = record(name, case, home)
            rows, (row, column) = tmux_reference(stream, os.path.join(work, name))
            note = ''
            if case.get('correction'):
                note, correct = case['correction']
                rows = correct(rows)
                note = f'# Corrected by hand: {note}.\n'
            directory = os.path.join(OUT, name)
            os.makedirs(directory, exist_ok=True)
            with open(os.path.join(directory, 'input.bin'), 'wb') as f:
                f.write(stream)
            with open(os.path.join(directory, 'screen.txt'), 'w') as f:
                f.write('\n'.join(rows) + '\n')
            with open(os.path.join(directory, 'case.txt'), 'w') as f:
                f.write(f'# {case["description"]}\n{note}size {ROWS} {COLUMNS}\ncursor {row} {column}\n')
            print(f'{name}: {len(stream)} bytes, cursor {row} {column}')
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
