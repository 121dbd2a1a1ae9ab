#!/usr/bin/env python3
"""Generates the operation registry's table, Source/protocol/OperationRegistryTables.h.

Every row is written here as data: its name, description, parameter and result schemas (built as
ordered objects and written as compact JSON), its example, callers, surface names and access word.
The surface names follow the naming rules (control method and Sync method equal the name, the MCP
tool is the name with "_" for ".", the command-line verb drops the first component), so only the
surfaces a row has are marked. Run by hand after editing:  python3 tools/operation-registry/generate.py
"""

import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
OUTPUT = ROOT / "Source" / "protocol" / "OperationRegistryTables.h"

PERSON, LOCAL_PROCESS, AGENT = 1, 2, 4
OWNER, DRIVER, VIEWER, AGENT_ROLE = 1, 2, 4, 8
SCOPES = ["observe", "drive", "control", "region", "new", "file", "manage"]
SCOPE = {word: 1 << i for i, word in enumerate(SCOPES)}
TARGETS = {"pane": 0, "host": 1, "connection": 2}
TARGET_NAMES = {value: word for word, value in TARGETS.items()}
ROLE_LETTERS = {"o": OWNER, "d": DRIVER, "v": VIEWER, "a": AGENT_ROLE}


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


# ---- Schema pieces -------------------------------------------------------------------------------------

def prop(kind, description=None, **constraints):
    schema = {"type": kind}
    schema.update(constraints)
    if description is not None:
        schema["description"] = description
    return schema


def N(description=None):
    return prop("integer", description, minimum=1, maximum=4294967295)


R = {"type": "string", "minLength": 1, "maxLength": 20}
TEXT = {"type": "string"}


def one_of(*words, description=None):
    return prop("string", description, enum=list(words))


def array(items, description=None, **constraints):
    schema = {"type": "array"}
    schema.update(constraints)
    schema["items"] = items
    if description is not None:
        schema["description"] = description
    return schema


def closed(fields, optional=()):
    """A closed object schema; fields is a list of (name, schema), all required but the optional ones."""
    schema = {"type": "object"}
    schema["properties"] = dict(fields)
    required = [name for name, _ in fields if name not in optional]
    if required:
        schema["required"] = required
    schema["additionalProperties"] = False
    return schema


def texts(*names):
    return [(name, TEXT) for name in names]


NONE = closed([])

OBJECT_TEXT = prop("string", "A workspace, window, tab, pane or session of the host, written kind:number as its "
                   "listing names it: workspace:3, pane:12.", minLength=1, maxLength=40)
PANE_TEXT = prop("string", "A pane of the host, written pane:number.", minLength=1, maxLength=40)
SESSION_TEXT = prop("string", "A session of the host, written session:number.", minLength=1, maxLength=40)
COMMAND = array(prop("string", maxLength=4096), "The program and its arguments; without it the default shell runs.",
                maxItems=256)
DIRECTORY = prop("string", "The working directory of the new program.", maxLength=4096, format="utf8")
COLUMNS = prop("integer", minimum=2, maximum=1000)
ROWS = prop("integer", minimum=1, maximum=1000)
TIMEOUT = prop("number", "Seconds to wait at most.", minimum=0, maximum=3600, default=30)
ORIENTATION = one_of("vertical", "horizontal")
DIRECTION = one_of("left", "right", "up", "down")
CONSENT_KINDS = ["attach", "terminate", "capability", "structure"]

# ---- Rows ----------------------------------------------------------------------------------------------

ROWS_OUT = []


def row(name, description, params, result, example, principals, control=0, verb=False, mcp=False, sync=False,
        roles="", scope="observe", target="pane", local=False, verb_scopes=(), verb_text=None):
    ROWS_OUT.append({
        "name": name,
        "description": description,
        "params": params if isinstance(params, str) else compact(params),
        "result": compact(result),
        "example": compact(example),
        "principals": principals,
        "controlMethod": name if control else "",
        "controlHandler": control,
        "commandLineVerb": verb_text if verb_text is not None else (" ".join(name.split(".")[1:]) if verb else ""),
        "mcpTool": name.replace(".", "_") if mcp else "",
        "syncMethod": name if sync else "",
        "roles": sum(ROLE_LETTERS[letter] for letter in roles),
        "scope": SCOPE[scope],
        "target": TARGETS[target],
        "origin": 1 if local else 0,
        "commandLineScopes": sum(SCOPE[word] for word in verb_scopes),
    })


def example(params, result):
    return {"params": params, "result": result}


def control(name, handler, description, params, result, ex):
    row(name, description, params, result, ex, LOCAL_PROCESS, control=handler)


def mcp(name, description, params, result, ex, principals=PERSON | AGENT):
    row(name, description, params, result, ex, principals, mcp=True)


def verb(name, description, params, result, ex, scopes=(), principals=PERSON | AGENT):
    row(name, description, params, result, ex, principals, verb=True, verb_scopes=scopes)


def sync(name, description, params, result, ex, roles, scope, target, principals=PERSON | AGENT, **more):
    row(name, description, params, result, ex, principals, sync=True, roles=roles, scope=scope, target=target,
        **more)


# 0-11: the control socket.
control("ping", 1, "Answers at once, to show that the control socket is served.",
        NONE, closed([("pong", prop("boolean"))]), example({}, {"pong": True}))
control("initialize", 1, "Opens a control conversation. The caller's handshake fields are accepted as they come; "
        "the answer names the program, its version and the revision of the protocol it speaks.",
        '{"type":"object"}',
        closed([("name", TEXT), ("version", TEXT), ("protocol", prop("integer", minimum=1))]),
        example({"client": "hzy", "version": "0.3.2"}, {"name": "halcyrune", "version": "0.3.2", "protocol": 1}))
control("list", 2, "Lists every operation the control socket serves, by name, with the sentence that says what it does.",
        NONE, closed([("operations", array(closed(texts("name", "description"))))]),
        example({}, {"operations": [{"name": "ping", "description": "Answers at once."}]}))
control("describe", 3, "Describes one operation: what it does, its parameter and result schemas, an example, who may "
        "call it and the access it needs.",
        closed([("name", prop("string", "The operation's registry name.", minLength=1, maxLength=64))]),
        closed([("name", TEXT), ("description", TEXT), ("params", prop("object")), ("result", prop("object")),
                ("example", prop("object")),
                ("principals", array(one_of("person", "localProcess", "agent"))),
                ("roles", array(one_of("owner", "driver", "viewer", "agent"))),
                ("scope", one_of(*SCOPES)),
                ("target", one_of("pane", "host", "connection")),
                ("origin", one_of("local")),
                ("commandLineScopes", array(one_of(*SCOPES)))], optional=("origin",)),
        example({"name": "ping"},
                {"name": "ping", "description": "Answers at once, to show that the control socket is served.",
                 "params": {"type": "object"}, "result": {"type": "object"},
                 "example": {"params": {}, "result": {"pong": True}}, "principals": ["localProcess"], "roles": [],
                 "scope": "observe", "target": "pane", "commandLineScopes": []}))
control("ls", 4, "Lists the windows, tabs and panes of this application with their numbers and titles.",
        NONE, closed([("panes", array(closed([("window", N()), ("tab", N()), ("pane", N()), ("title", TEXT),
                                              ("focused", prop("boolean"))])))]),
        example({}, {"panes": [{"window": 1, "tab": 1, "pane": 1, "title": "zsh", "focused": True}]}))
control("focus", 4, "Focuses a pane of this application by its number, showing its tab and window.",
        closed([("pane", N())]), closed([("pane", N())]), example({"pane": 2}, {"pane": 2}))
control("send-text", 5, "Writes text to a pane's program as if it had been typed, as it is and without bracketed paste.",
        closed([("pane", N()), ("text", prop("string", maxLength=65536, format="utf8"))]),
        closed([("bytes", prop("integer", minimum=0))]), example({"pane": 2, "text": "ls\n"}, {"bytes": 3}))
control("get-text", 6, "Reads the visible text of a pane, one line per row with trailing blanks removed, and as many "
        "lines of its history above as asked.",
        closed([("pane", N()), ("history", prop("integer", "Lines of history to read above the screen.", minimum=0,
                                                maximum=100000, default=0))], optional=("history",)),
        closed([("text", TEXT), ("rows", prop("integer", minimum=0))]),
        example({"pane": 2}, {"text": "$ ls\nREADME.md\n$", "rows": 3}))
control("new-window", 7, "Opens a window with one tab and a pane running the given program, or the default shell.",
        closed([("command", COMMAND), ("directory", DIRECTORY)], optional=("command", "directory")),
        closed([("window", N()), ("tab", N()), ("pane", N())]),
        example({"command": ["htop"]}, {"window": 2, "tab": 3, "pane": 4}))
control("new-tab", 7, "Opens a tab in a window with a pane running the given program, or the default shell.",
        closed([("window", N()), ("command", COMMAND), ("directory", DIRECTORY)], optional=("command", "directory")),
        closed([("tab", N()), ("pane", N())]), example({"window": 1}, {"tab": 3, "pane": 4}))
control("split", 8, "Splits a pane with a new pane beside it running the given program, or the default shell.",
        closed([("pane", N()), ("orientation", ORIENTATION), ("command", COMMAND)], optional=("command",)),
        closed([("pane", N())]), example({"pane": 2, "orientation": "vertical"}, {"pane": 5}))
control("set-title", 4, "Sets the title of a pane, or gives the title back to its program with an empty one.",
        closed([("pane", N()), ("title", prop("string", maxLength=1024, format="utf8"))]), closed([("pane", N())]),
        example({"pane": 2, "title": "build"}, {"pane": 2}))

# 12-24: the MCP tools.
SESSION = [("session", N("The terminal session's number."))]
mcp("terminal.new", "Starts a terminal session running a program, or the default shell, and answers with its number.",
    closed([("command", COMMAND), ("directory", DIRECTORY), ("columns", COLUMNS), ("rows", ROWS)],
           optional=("command", "directory", "columns", "rows")),
    closed([("session", N())]), example({"command": ["bash"], "columns": 100, "rows": 30}, {"session": 4}))
mcp("terminal.screen", "Reads a session's visible screen as text, with the cursor's place and the screen's size.",
    closed(SESSION), closed([("text", TEXT), ("cursorRow", prop("integer", minimum=0)),
                             ("cursorColumn", prop("integer", minimum=0)), ("columns", prop("integer", minimum=1)),
                             ("rows", prop("integer", minimum=1))]),
    example({"session": 4}, {"text": "$ ", "cursorRow": 0, "cursorColumn": 2, "columns": 80, "rows": 24}))
mcp("terminal.changes", "Reads the lines of a session's screen that changed since a revision, with the revision to "
    "ask from next time.",
    closed(SESSION + [("since", prop("integer", minimum=0))]),
    closed([("revision", prop("integer", minimum=0)),
            ("lines", array(closed([("row", prop("integer", minimum=0)), ("text", TEXT)])))]),
    example({"session": 4, "since": 10}, {"revision": 12, "lines": [{"row": 3, "text": "done"}]}))
mcp("terminal.run", "Runs a command line in a session's shell and waits until it finishes, answering with its output "
    "and exit status; when the time runs out it answers with what was written so far.",
    closed(SESSION + [("command", prop("string", minLength=1, maxLength=65536, format="utf8")),
                      ("timeoutSeconds", TIMEOUT)], optional=("timeoutSeconds",)),
    closed([("output", TEXT), ("exitStatus", prop("integer")), ("timedOut", prop("boolean"))]),
    example({"session": 4, "command": "make test"}, {"output": "ok\n", "exitStatus": 0, "timedOut": False}))
mcp("terminal.send", "Sends text to a session's program as if it had been typed.",
    closed(SESSION + [("text", prop("string", maxLength=65536, format="utf8"))]),
    closed([("bytes", prop("integer", minimum=0))]), example({"session": 4, "text": "q"}, {"bytes": 1}))
mcp("terminal.interrupt", "Interrupts a session's foreground program, as Ctrl+C typed at its terminal would.",
    closed(SESSION), closed([("session", N())]), example({"session": 4}, {"session": 4}))
mcp("terminal.resize", "Resizes a session's terminal to the given columns and rows.",
    closed(SESSION + [("columns", COLUMNS), ("rows", ROWS)]), closed([("columns", COLUMNS), ("rows", ROWS)]),
    example({"session": 4, "columns": 120, "rows": 40}, {"columns": 120, "rows": 40}))
mcp("terminal.wait", "Waits until a session's screen shows a text, or the time runs out.",
    closed(SESSION + [("text", prop("string", minLength=1, maxLength=1024, format="utf8")),
                      ("timeoutSeconds", TIMEOUT)], optional=("timeoutSeconds",)),
    closed([("found", prop("boolean"))]), example({"session": 4, "text": "$ "}, {"found": True}))
mcp("terminal.wait_idle", "Waits until a session's output has been quiet for a while, or the time runs out.",
    closed(SESSION + [("quietMilliseconds", prop("integer", minimum=0, maximum=60000, default=500)),
                      ("timeoutSeconds", TIMEOUT)], optional=("quietMilliseconds", "timeoutSeconds")),
    closed([("idle", prop("boolean"))]), example({"session": 4}, {"idle": True}), principals=AGENT)
mcp("terminal.read_last", "Reads the output of the last command that finished in a session, as its shell marked it.",
    closed(SESSION), closed([("command", TEXT), ("output", TEXT), ("exitStatus", prop("integer"))]),
    example({"session": 4}, {"command": "ls", "output": "README.md\n", "exitStatus": 0}))
mcp("terminal.list", "Lists the terminal sessions with their numbers, titles and the programs they run.",
    NONE, closed([("sessions", array(closed([("session", N()), ("title", TEXT), ("program", TEXT)])))]),
    example({}, {"sessions": [{"session": 4, "title": "build", "program": "make"}]}))
mcp("terminal.kill", "Ends a session: its program is hung up and the session closes.",
    closed(SESSION), closed([("session", N())]), example({"session": 4}, {"session": 4}))
mcp("terminal.screenshot", "Draws a session's screen as a PNG picture and answers with it in base64.",
    closed(SESSION), closed([("png", TEXT), ("width", prop("integer", minimum=1)), ("height", prop("integer", minimum=1))]),
    example({"session": 4}, {"png": "iVBORw0KGgo=", "width": 640, "height": 384}))

# 25-29: the first command-line verbs.
verb("hzy.ls", "Lists the host's workspaces with their windows, tabs and panes.",
     NONE, closed([("panes", array(TEXT))]), example({}, {"panes": ["pane:1", "pane:2"]}), ("control",))
verb("hzy.new", "Starts a session on the host running a program, or the default shell, and names its pane.",
     closed([("command", COMMAND), ("workspace", N())], optional=("command", "workspace")),
     closed(texts("pane", "session")), example({"command": ["top"]}, {"pane": "pane:5", "session": "session:5"}),
     ("observe", "control", "new"))
verb("hzy.run", "Runs a command line in a pane of the host and prints its output once it finishes.",
     closed([("pane", PANE_TEXT), ("command", prop("string", minLength=1, maxLength=65536, format="utf8"))]),
     closed([("output", TEXT), ("exitStatus", prop("integer"))]),
     example({"pane": "pane:2", "command": "uptime"}, {"output": "up 3 days\n", "exitStatus": 0}),
     ("observe", "drive", "control", "region"))
verb("hzy.send", "Sends text to the program of a pane of the host as if it had been typed.",
     closed([("pane", PANE_TEXT), ("text", prop("string", maxLength=65536, format="utf8"))]),
     closed([("bytes", prop("integer", minimum=0))]), example({"pane": "pane:2", "text": "y\n"}, {"bytes": 2}),
     ("observe", "drive", "control"))
verb("hzy.read", "Prints rows of a pane's screen and history as text.",
     closed([("pane", PANE_TEXT), ("rows", prop("integer", "How many rows, counted up from the last.", minimum=1,
                                                maximum=100000, default=24))], optional=("rows",)),
     closed([("text", TEXT)]), example({"pane": "pane:2", "rows": 2}, {"text": "$ make\nok\n"}),
     ("observe", "control", "region"))

# 30-83: the Sync methods.
ALL, ODA, ODV, OD = "odva", "oda", "odv", "od"
PANE = [("pane", N())]
sync("pane.search", "Searches a pane's screen and history for a text and answers with the places it was found, "
     "newest first.",
     closed(PANE + [("text", prop("string", minLength=1, maxLength=1024, format="utf8")),
                    ("caseSensitive", prop("boolean", default=False)),
                    ("limit", prop("integer", minimum=1, maximum=1000, default=100))],
            optional=("caseSensitive", "limit")),
     closed([("matches", array(closed([("row", prop("integer")), ("column", prop("integer", minimum=0)),
                                       ("length", prop("integer", minimum=1))])))]),
     example({"pane": 3, "text": "error"}, {"matches": [{"row": -12, "column": 4, "length": 5}]}),
     ALL, "observe", "pane", verb=True, verb_text="search", verb_scopes=("observe", "control"))
sync("file.read", "Reads a piece of a file that a pane's program offered for transfer, at most 65536 bytes from an "
     "offset, in base64.",
     closed(PANE + [("transfer", N()), ("offset", prop("integer", minimum=0)),
                    ("length", prop("integer", minimum=1, maximum=65536))]),
     closed([("data", TEXT), ("end", prop("boolean"))]),
     example({"pane": 3, "transfer": 1, "offset": 0, "length": 4}, {"data": "aGVsbG8=", "end": True}),
     ALL, "file", "pane")
sync("paste.push", "Pastes text into a pane as if its user had pasted it, bracketed when its program asked for that.",
     closed(PANE + [("text", prop("string", maxLength=1048576, format="utf8"))]),
     closed([("pane", TEXT), ("bytes", prop("integer", minimum=0))]),
     example({"pane": 3, "text": "hello"}, {"pane": "pane:3", "bytes": 5}), ODA, "drive", "pane")
sync("pane.processes", "Lists the processes that run on a pane's terminal, the foreground one first.",
     closed(PANE), closed([("processes", array(closed([("pid", prop("integer", minimum=1)), ("name", TEXT),
                                                      ("foreground", prop("boolean"))])))]),
     example({"pane": 3}, {"processes": [{"pid": 4242, "name": "vim", "foreground": True}]}), ALL, "observe", "pane")
sync("pane.capture", "Captures rows of a pane's screen and history as text, counted up from the last row.",
     closed(PANE + [("rows", prop("integer", minimum=1, maximum=100000)),
                    ("styled", prop("boolean", "Whether the text keeps its colours as escape sequences.",
                                    default=False))], optional=("styled",)),
     closed([("text", TEXT), ("rows", prop("integer", minimum=0))]),
     example({"pane": 3, "rows": 2}, {"text": "$ make\nok\n", "rows": 2}), ALL, "region", "pane")
sync("pane.pinGeometry", "Holds a pane at the given columns and rows while this client is attached, whatever size "
     "its other clients show it at.",
     closed(PANE + [("columns", COLUMNS), ("rows", ROWS)]),
     closed([("pane", TEXT), ("columns", COLUMNS), ("rows", ROWS)]),
     example({"pane": 3, "columns": 80, "rows": 24}, {"pane": "pane:3", "columns": 80, "rows": 24}),
     ODA, "drive", "pane")
sync("client.clipboardServing", "Says whether this client answers its panes' requests to read the clipboard.",
     closed([("serving", prop("boolean"))]), closed([("serving", prop("boolean"))]),
     example({"serving": True}, {"serving": True}), ALL, "observe", "connection")
EVENT_KINDS = ["structure", "facts", "status", "attention", "exit"]
sync("events.subscribe", "Begins sending this connection the host's session events of the named kinds.",
     closed([("kinds", array(one_of(*EVENT_KINDS), minItems=1, maxItems=len(EVENT_KINDS)))]),
     closed([("kinds", array(TEXT))]), example({"kinds": ["status", "exit"]}, {"kinds": ["status", "exit"]}),
     ALL, "control", "connection")
sync("host.refresh", "Sends this connection the host's structure and pane facts again, as if it had just attached.",
     NONE, closed([("structureRevision", TEXT)]), example({}, {"structureRevision": "7"}), ODV, "observe", "host")
sync("host.describe", "Describes the host: its version, build and clock.",
     NONE, closed([("version", TEXT), ("build", TEXT), ("hostNowUnixMilliseconds", prop("integer", minimum=0))]),
     example({}, {"version": "0.3.2", "build": "6e3f0c2a", "hostNowUnixMilliseconds": 1700000000000}),
     ALL, "control", "host")
sync("host.methods", "Lists the Sync methods the host serves to this connection.",
     NONE, closed([("methods", array(TEXT))]), example({}, {"methods": ["pane.focus", "pane.zoom"]}),
     ALL, "control", "host")
GRANT = closed([("identifier", TEXT), ("capability", TEXT), ("origin", TEXT), ("identity", TEXT), ("lifetime", TEXT),
                ("session", prop("integer", minimum=0, maximum=4294967295)),
                ("grantedUnix", prop("integer", minimum=0)), ("grantedBy", TEXT)])
sync("host.management.list", "Lists the host's standing grants: what each allows, to whom, for how long, and who "
     "granted it when.",
     NONE, closed([("grants", array(GRANT))]),
     example({}, {"grants": [{"identifier": "grant:1", "capability": "clipboard", "origin": "local",
                              "identity": "laptop", "lifetime": "session", "session": 2, "grantedUnix": 1700000000,
                              "grantedBy": "client:3"}]}),
     ALL, "manage", "host")
sync("host.client.disconnect", "Disconnects another client of the host; the sessions it had attached stay.",
     closed([("client", prop("string", minLength=1, maxLength=40))]), closed(texts("client")),
     example({"client": "client:4"}, {"client": "client:4"}), ALL, "manage", "host")
sync("host.grant.revoke", "Revokes one standing grant of the host by its identifier.",
     closed([("grant", prop("string", minLength=1, maxLength=64))]), closed(texts("grant")),
     example({"grant": "grant:1"}, {"grant": "grant:1"}), ALL, "manage", "host")
sync("host.token.issue", "Issues an access token that admits a new client with the named scopes, for a while or "
     "until it is revoked.",
     closed([("scopes", array(one_of(*SCOPES), minItems=1, maxItems=len(SCOPES))),
             ("lifetimeSeconds", prop("integer", minimum=60, maximum=31536000)),
             ("label", prop("string", maxLength=64, format="utf8"))], optional=("lifetimeSeconds", "label")),
     closed([("token", TEXT), ("identifier", TEXT), ("expiresUnix", prop("integer", minimum=0))]),
     example({"scopes": ["observe", "drive"], "lifetimeSeconds": 3600},
             {"token": "hzt_5f2a", "identifier": "token:3", "expiresUnix": 1700003600}),
     ALL, "manage", "host")
sync("host.token.revoke", "Revokes an access token by its identifier; the clients it admitted are disconnected.",
     closed([("token", prop("string", minLength=1, maxLength=64))]), closed(texts("token")),
     example({"token": "token:3"}, {"token": "token:3"}), ALL, "manage", "host")
sync("pane.clear", "Clears a pane's screen, and its history unless asked to keep it.",
     closed(PANE + [("history", prop("boolean", default=True))], optional=("history",)), closed(texts("pane")),
     example({"pane": 3}, {"pane": "pane:3"}), ODA, "drive", "pane")
sync("pane.reclaim", "Gives a pane back the size of this client's view after another client pinned or overrode it.",
     closed(PANE), closed([("pane", TEXT), ("columns", COLUMNS), ("rows", ROWS)]),
     example({"pane": 3}, {"pane": "pane:3", "columns": 120, "rows": 40}),
     ODV, "observe", "pane", principals=PERSON, local=True)
sync("pane.overrideGeometry", "Shows a pane at the given size to every client until the override is taken back.",
     closed(PANE + [("columns", COLUMNS), ("rows", ROWS)]),
     closed([("pane", TEXT), ("columns", COLUMNS), ("rows", ROWS)]),
     example({"pane": 3, "columns": 100, "rows": 30}, {"pane": "pane:3", "columns": 100, "rows": 30}),
     ODA, "drive", "pane")
sync("session.terminate", "Ends a session attached to this connection; a person attached to it is asked first.",
     closed([("session", N())]), closed(texts("session")), example({"session": 9}, {"session": "session:9"}),
     ALL, "control", "host")
sync("host.session.terminate", "Ends any session of the host by its number, whoever is attached to it.",
     closed([("session", N())]), closed(texts("session")), example({"session": 9}, {"session": "session:9"}),
     ODV, "manage", "host", principals=PERSON)
sync("host.sessions.subscribe",
     "Begins listing the host on this connection: the caller is sent every workspace's structure as it changes, and "
     "the facts and status of every pane it has not bound, at most once a second a pane. Answers with the exact "
     "structure and pane-facts revisions to await, the listed-pane count and the host's clock. The structure, names, "
     "labels, titles, statuses, directories and activity are served under this scope alone; a pane's command line "
     "with its arguments is sent only to a caller whose credential also carries Observe, which is what reading that "
     "pane's screen asks, and otherwise the facts carry the names of what runs without arguments.",
     NONE,
     closed([("workspaces", array(prop("integer", minimum=1))),
             ("structureRevisions", array(TEXT)),
             ("paneRevisions", array(closed([("session", prop("integer", minimum=1)),
                                             ("revision", prop("integer", minimum=1))]))),
             ("panes", prop("integer", minimum=0)),
             ("hostNowUnixMilliseconds", prop("integer", minimum=0)),
             ("instances", array(closed([("socket", prop("string", maxLength=26)),
                                         ("executable", prop("string", maxLength=4096)),
                                         ("startedUnixSeconds", prop("integer", minimum=0))]), maxItems=32))],
            optional=("instances",)),
     example({}, {"workspaces": [1, 4], "structureRevisions": ["2", "7"],
                  "paneRevisions": [{"session": 1, "revision": 2}], "panes": 1,
                  "hostNowUnixMilliseconds": 1700000000000}),
     ALL, "control", "host")
sync("host.sessions.unsubscribe",
     "Ends the listing this connection began: the panes it was listed are unlisted and no workspace's structure is "
     "owed it but those of the workspaces it is attached to.",
     NONE, NONE, example({}, {}), ALL, "control", "host")
sync("client.label",
     "Labels only the sending live client, or clears its label with an empty value. Requires Drive and the authority "
     "to rearrange its attached workspace; an agent needs standing for every session and no person may be attached. "
     "It cannot name another client.",
     closed([("label", prop("string", "An optional label of at most 64 bytes, excluding control characters, reserved "
                            "words and identities.", maxLength=1024))]),
     closed(texts("client", "label")), example({"label": "laptop"}, {"client": "client:7", "label": "laptop"}),
     ODA, "drive", "host")
sync("label.set",
     "Sets the label of a workspace, a window, a tab, a pane or a session, or clears it with an empty one. A label "
     "the host does not take is refused with the reason, and a change reaches every listing of the host.",
     closed([("object", OBJECT_TEXT), ("label", prop("string", "The label; empty clears it.", maxLength=1024))]),
     closed(texts("object", "label")),
     example({"object": "tab:7", "label": "logs"}, {"object": "tab:7", "label": "logs"}), ODA, "drive", "host")
sync("tags.set",
     "Replaces the tags a person put on a workspace, a window, a tab, a pane or a session, or clears them with none. "
     "A name given twice is kept once; tags the host does not take are refused with the reason and change nothing.",
     closed([("object", OBJECT_TEXT),
             ("tags", array(prop("string", maxLength=1024), "The tags, in the order they are drawn; none clears them."))]),
     closed([("object", TEXT), ("tags", array(TEXT))]),
     example({"object": "window:2", "tags": ["production", "billing"]},
             {"object": "window:2", "tags": ["production", "billing"]}), ODA, "drive", "host")
sync("workspace.share", "Shares sessions of the host into a workspace, where every person attached to it sees them. "
     "An agent cannot share.",
     closed([("workspace", N()), ("sessions", array(N(), "The sessions to share, at least one.", minItems=1,
                                                    maxItems=256))]),
     closed([("workspace", TEXT), ("sessions", array(TEXT))]),
     example({"workspace": 3, "sessions": [9, 10]}, {"workspace": "workspace:3", "sessions": ["session:9", "session:10"]}),
     OD, "drive", "host", principals=PERSON)


def structure(name, description, params, result, ex):
    sync(name, description, params, result, ex, ODA, "drive", "host")


REV = [("expectedRevision", R)]
structure("workspace.rename",
          "Gives a workspace the name it is reached and recorded by, or takes its name away with an empty one. A name "
          "another workspace holds, or one longer than a name may be, is refused with the reason.",
          closed([("workspace", N("The workspace's number.")), ("name", prop("string", maxLength=4096))]),
          closed(texts("workspace", "name")),
          example({"workspace": 3, "name": "client work"}, {"workspace": "workspace:3", "name": "client work"}))
structure("tab.rename",
          "Gives a tab its name, or takes it away with an empty one. A name longer than a name may be is refused with "
          "the reason.",
          closed([("tab", N("The tab's number.")), ("name", prop("string", maxLength=4096))]),
          closed(texts("tab", "name")), example({"tab": 7, "name": "logs"}, {"tab": "tab:7", "name": "logs"}))
structure("tab.move",
          "Moves a tab to a place among the tabs of a window of its workspace: within its own window it is reordered, "
          "into another it arrives shown, and a window left with no tab is closed. The tab keeps its identity, name, "
          "label and panes.",
          closed([("tab", N("The tab's number.")), ("window", N("The window it is to stand in, of the same workspace.")),
                  ("index", prop("integer", "The place it takes there, from zero, counted once it has left where it "
                                 "stood.", minimum=0, maximum=32))]),
          closed([("tab", TEXT), ("window", TEXT), ("index", prop("integer", minimum=0))]),
          example({"tab": 7, "window": 2, "index": 0}, {"tab": "tab:7", "window": "window:2", "index": 0}))
PLACE = [("orientation", one_of("horizontal", "vertical")), ("side", one_of("before", "after"))]
structure("pane.moveToTab",
          "Moves an existing pane into a named tab beside a target pane or its complete layout. Source and destination "
          "must share one workspace at the exact observed revision; no session is created.",
          closed([("window", N()), ("pane", N()), ("tab", N()), ("target", N())] + PLACE
                 + [("insertTarget", one_of("pane", "root"))] + REV),
          closed(texts("sourceWindow", "sourceTab", "pane", "window", "tab", "target", "orientation", "side",
                       "insertTarget")),
          example({"window": 1, "pane": 2, "tab": 3, "target": 4, "orientation": "vertical", "side": "before",
                   "insertTarget": "root", "expectedRevision": "7"},
                  {"sourceWindow": "window:1", "sourceTab": "tab:1", "pane": "pane:2", "window": "window:2",
                   "tab": "tab:3", "target": "pane:4", "orientation": "vertical", "side": "before",
                   "insertTarget": "root"}))
structure("tab.moveToPane",
          "Merges an existing tab into the target pane's tab beside the target pane or its complete layout. Source and "
          "destination must share one workspace at the exact observed revision; no session is created.",
          closed([("window", N()), ("tab", N()), ("target", N())] + PLACE
                 + [("insertTarget", one_of("pane", "root"))] + REV),
          closed(texts("sourceWindow", "sourceTab", "window", "tab", "target", "orientation", "side", "insertTarget")),
          example({"window": 1, "tab": 2, "target": 4, "orientation": "vertical", "side": "before",
                   "insertTarget": "root", "expectedRevision": "7"},
                  {"sourceWindow": "window:1", "sourceTab": "tab:2", "window": "window:2", "tab": "tab:3",
                   "target": "pane:4", "orientation": "vertical", "side": "before", "insertTarget": "root"}))
structure("pane.moveToNewTab",
          "Moves an existing pane to a separate tab in the named destination window, reusing its tab when it is already "
          "the only pane. Source and destination must share one workspace at the exact observed revision; no session "
          "is created.",
          closed([("window", N()), ("pane", N()), ("targetWindow", N())] + REV),
          closed(texts("sourceWindow", "sourceTab", "pane", "window", "tab")),
          example({"window": 1, "pane": 2, "targetWindow": 3, "expectedRevision": "7"},
                  {"sourceWindow": "window:1", "sourceTab": "tab:1", "pane": "pane:2", "window": "window:3",
                   "tab": "tab:4"}))
structure("pane.extractTab",
          "Moves an existing pane into a new tab in its current window without creating a session. The source window "
          "and exact observed structure revision must still match.",
          closed([("window", N()), ("pane", N())] + REV),
          closed(texts("sourceWindow", "sourceTab", "pane", "window", "tab")),
          example({"window": 1, "pane": 3, "expectedRevision": "7"},
                  {"sourceWindow": "window:1", "sourceTab": "tab:2", "pane": "pane:3", "window": "window:1",
                   "tab": "tab:4"}))
structure("pane.extractWindow",
          "Moves an existing pane into a new window and tab without creating a session. The source window and exact "
          "observed structure revision must still match.",
          closed([("window", N()), ("pane", N())] + REV),
          closed(texts("sourceWindow", "sourceTab", "pane", "window", "tab")),
          example({"window": 1, "pane": 3, "expectedRevision": "7"},
                  {"sourceWindow": "window:1", "sourceTab": "tab:2", "pane": "pane:3", "window": "window:4",
                   "tab": "tab:5"}))
structure("tab.extractWindow",
          "Moves an existing tab into a new window without changing its pane or session identities. The source window "
          "and exact observed structure revision must still match.",
          closed([("window", N()), ("tab", N())] + REV), closed(texts("sourceWindow", "tab", "window")),
          example({"window": 1, "tab": 2, "expectedRevision": "7"},
                  {"sourceWindow": "window:1", "tab": "tab:2", "window": "window:3"}))
structure("pane.move",
          "Moves a pane beside another pane in the same window's active tab, preserving both sessions. The exact "
          "observed structure revision must still be current.",
          closed([("window", N()), ("pane", N()), ("target", N())] + PLACE + REV),
          closed(texts("window", "pane", "target", "orientation", "side")),
          example({"window": 1, "pane": 2, "target": 3, "orientation": "vertical", "side": "before",
                   "expectedRevision": "7"},
                  {"window": "window:1", "pane": "pane:2", "target": "pane:3", "orientation": "vertical",
                   "side": "before"}))
structure("pane.swap",
          "Exchanges two panes in the same window's active tab, preserving their sessions. The exact observed structure "
          "revision must still be current.",
          closed([("window", N()), ("pane", N()), ("target", N())] + REV), closed(texts("window", "pane", "target")),
          example({"window": 1, "pane": 2, "target": 3, "expectedRevision": "7"},
                  {"window": "window:1", "pane": "pane:2", "target": "pane:3"}))
structure("window.activate",
          "Shows a named window as the workspace's active window. An agent needs approval of this exact navigation.",
          closed([("window", N())]), closed(texts("window")), example({"window": 2}, {"window": "window:2"}))
structure("tab.activate",
          "Shows a named tab in its existing window. An agent needs approval of this exact navigation.",
          closed([("tab", N())]), closed(texts("tab", "window")),
          example({"tab": 7}, {"tab": "tab:7", "window": "window:2"}))
structure("pane.focus",
          "Focuses a named pane in its window's active tab. An agent needs approval of this exact navigation.",
          closed([("pane", N())]), closed(texts("pane", "window")),
          example({"pane": 3}, {"pane": "pane:3", "window": "window:2"}))
structure("window.moveFocus",
          "Moves focus in a named direction from the exact observed pane and structure revision. Stale intent is "
          "refused; callers refresh without automatically retrying.",
          closed([("window", N()), ("pane", N()), ("direction", DIRECTION)] + REV),
          closed(texts("window", "fromPane", "pane") + [("direction", DIRECTION)]),
          example({"window": 2, "pane": 3, "direction": "right", "expectedRevision": "7"},
                  {"window": "window:2", "fromPane": "pane:3", "pane": "pane:4", "direction": "right"}))
structure("pane.zoom",
          "Sets a pane's zoom state at the exact observed workspace structure revision. Stale intent is refused; "
          "callers refresh without automatically retrying.",
          closed([("pane", N()), ("state", one_of("zoomed", "unzoomed"))] + REV),
          closed(texts("pane") + [("state", one_of("zoomed", "unzoomed"))]),
          example({"pane": 3, "state": "zoomed", "expectedRevision": "7"}, {"pane": "pane:3", "state": "zoomed"}))
structure("window.close",
          "Closes a window only at the exact workspace structure revision confirmed by the caller, ending every session "
          "in its panes. An agent requires an attached person's approval. Closing the last window ends its workspace.",
          closed([("window", N("The window's number.")),
                  ("expectedRevision", prop("string", "The nonzero workspace structure revision from the current host "
                                            "tree, as an exact decimal uint64 string.", minLength=1, maxLength=20))]),
          closed(texts("window") + [("sessionsEnded", prop("integer", minimum=0))]),
          example({"window": 2, "expectedRevision": "7"}, {"window": "window:2", "sessionsEnded": 3}))
structure("tab.balance",
          "Balances the named tab at its exact workspace revision without changing selection. An agent needs approval "
          "of this exact change.",
          closed([("window", N()), ("tab", N())] + REV), closed(texts("window", "tab")),
          example({"window": 1, "tab": 2, "expectedRevision": "7"}, {"window": "window:1", "tab": "tab:2"}))
structure("pane.adjustRatio",
          "Moves the named pane's divider by a positive step in its explicit tab at the exact workspace revision. "
          "Selection is unchanged. An agent needs approval of this exact change.",
          closed([("window", N()), ("tab", N()), ("pane", N()), ("direction", DIRECTION),
                  ("step", prop("number", "Must be strictly positive.", minimum=0, maximum=1))] + REV),
          closed(texts("window", "tab", "pane", "direction") + [("step", prop("number"))]),
          example({"window": 1, "tab": 2, "pane": 3, "direction": "left", "step": 0.1, "expectedRevision": "7"},
                  {"window": "window:1", "tab": "tab:2", "pane": "pane:3", "direction": "left", "step": 0.1}))
SPLIT_PATH = array(prop("integer", minimum=0, maximum=1), maxItems=63)
structure("divider.setRatio",
          "Sets a split's fraction in the exact named tab revision. A binary child path selects the split, with an "
          "empty path selecting the root; it is not a stable divider identity. Selection is unchanged. An agent needs "
          "approval of this exact change.",
          closed([("window", N()), ("tab", N()), ("path", SPLIT_PATH),
                  ("ratio", prop("number", minimum=0, maximum=1))] + REV),
          closed(texts("window", "tab") + [("path", SPLIT_PATH), ("ratio", prop("number"))]),
          example({"window": 1, "tab": 2, "path": [1], "ratio": 0.4, "expectedRevision": "7"},
                  {"window": "window:1", "tab": "tab:2", "path": [1], "ratio": 0.4}))
structure("workspace.addWindow",
          "Creates a window, tab and session from the named source pane at an exact workspace revision. The requester "
          "retains Drive and NewSession authority; an agent needs an attached person's approval of this exact change.",
          closed([("window", N()), ("pane", N())] + REV),
          closed(texts("sourceWindow", "sourcePane", "window", "tab", "pane", "session")),
          example({"window": 2, "pane": 3, "expectedRevision": "7"},
                  {"sourceWindow": "window:2", "sourcePane": "pane:3", "window": "window:4", "tab": "tab:7",
                   "pane": "pane:8", "session": "session:9"}))
structure("workspace.addTab",
          "Adds a tab with a new session to a window. An agent waits for an attached person to approve this exact "
          "change, and the requester must retain Drive and NewSession scopes.",
          closed([("window", N()),
                  ("pane", N("Optional pane in the named window whose theme the new session inherits."))],
                 optional=("pane",)),
          closed(texts("tab", "pane", "session")),
          example({"window": 2}, {"tab": "tab:7", "pane": "pane:8", "session": "session:9"}))
structure("workspace.split",
          "Splits a named pane in its window's active tab with a new session, using a vertical or horizontal divider. "
          "An agent needs exact-operation approval from an attached person; the requester retains Drive and NewSession "
          "authority.",
          closed([("pane", N()), ("orientation", ORIENTATION), ("ratio", prop("number", minimum=0, maximum=1))]),
          closed(texts("pane", "session")),
          example({"pane": 3, "orientation": "vertical", "ratio": 0.5}, {"pane": "pane:8", "session": "session:9"}))
structure("workspace.closeTab",
          "Closes the named tab and ends every session in its panes. A last tab closes its window, and a last window "
          "closes its workspace. An agent needs an attached person to approve this exact operation.",
          closed([("tab", N())]), closed(texts("tab") + [("sessionsEnded", prop("integer", minimum=0))]),
          example({"tab": 7}, {"tab": "tab:7", "sessionsEnded": 2}))
structure("workspace.closePane",
          "Closes the named pane and ends its session. An empty tab, window or workspace closes with it. An agent needs "
          "an attached person to approve this exact operation.",
          closed([("pane", N())]), closed(texts("pane") + [("sessionsEnded", prop("integer", minimum=0))]),
          example({"pane": 3}, {"pane": "pane:3", "sessionsEnded": 1}))
sync("consent.respond",
     "Decides one exact pending question of the named kind as its still-attached human recipient; structure permits "
     "only deny or once and additionally requires Owner or Driver with Drive scope for the unchanged original "
     "operation. A recipient that cannot show the question says unshown, which leaves it to the others asked and "
     "refuses it once none is left.",
     closed([("request", N()), ("kind", one_of(*CONSENT_KINDS)),
             ("decision", one_of("deny", "once", "session", "always", "unshown"))]),
     NONE, example({"request": 1, "kind": "structure", "decision": "deny"}, {}),
     ODV, "observe", "host", principals=PERSON)
sync("consent.revoke", "Takes back a standing consent this person gave, named by its kind and the request it answered.",
     closed([("request", N()), ("kind", one_of(*CONSENT_KINDS))]), NONE,
     example({"request": 1, "kind": "capability"}, {}), ODV, "observe", "host", principals=PERSON)

# 84-99: the remaining command-line verbs.
OBJECT_TAGS = array(prop("string", maxLength=1024), maxItems=256)
verb("hzy.split", "Splits a pane of the host with a new session beside it, running a program or the default shell.",
     closed([("pane", PANE_TEXT), ("orientation", ORIENTATION), ("command", COMMAND)], optional=("command",)),
     closed(texts("pane", "session")),
     example({"pane": "pane:2", "orientation": "horizontal"}, {"pane": "pane:6", "session": "session:6"}),
     ("drive", "control", "new"))
verb("hzy.kill", "Ends a session of the host.", closed([("session", SESSION_TEXT)]), closed(texts("session")),
     example({"session": "session:6"}, {"session": "session:6"}), ("control",))
verb("hzy.label", "Sets the label of a workspace, window, tab, pane or session of the host, or clears it.",
     closed([("object", OBJECT_TEXT), ("label", prop("string", maxLength=1024))]), closed(texts("object", "label")),
     example({"object": "pane:2", "label": "db"}, {"object": "pane:2", "label": "db"}), ("drive", "control"))
verb("hzy.tag", "Replaces the tags of a workspace, window, tab, pane or session of the host.",
     closed([("object", OBJECT_TEXT), ("tags", OBJECT_TAGS)]), closed([("object", TEXT), ("tags", array(TEXT))]),
     example({"object": "tab:3", "tags": ["ops"]}, {"object": "tab:3", "tags": ["ops"]}), ("drive", "control"))
verb("hzy.tree", "Prints the host's workspaces as a tree of windows, tabs and panes.",
     NONE, closed([("tree", TEXT)]), example({}, {"tree": "workspace:1\n  window:1\n    tab:1\n      pane:1\n"}),
     ("control",))
verb("hzy.status", "Prints what a pane of the host is doing: its program's status and its last command's exit status.",
     closed([("pane", PANE_TEXT)]), closed([("state", TEXT), ("exitStatus", prop("integer"))], optional=("exitStatus",)),
     example({"pane": "pane:2"}, {"state": "idle", "exitStatus": 0}), ("observe", "control"))
verb("hzy.wait", "Waits until the command running in a pane of the host finishes, or the time runs out.",
     closed([("pane", PANE_TEXT), ("timeoutSeconds", TIMEOUT)], optional=("timeoutSeconds",)),
     closed([("finished", prop("boolean")), ("exitStatus", prop("integer"))], optional=("exitStatus",)),
     example({"pane": "pane:2", "timeoutSeconds": 5}, {"finished": True, "exitStatus": 0}), ("observe", "control"))
verb("hzy.events", "Prints the host's session events as they happen, one line each, until interrupted.",
     closed([("kinds", array(one_of(*EVENT_KINDS), minItems=1, maxItems=len(EVENT_KINDS)))], optional=("kinds",)),
     closed([("events", prop("integer", minimum=0))]), example({"kinds": ["exit"]}, {"events": 3}), ("control",))
verb("hzy.api.list", "Prints the names of the operations in the registry.",
     NONE, closed([("operations", array(TEXT))]), example({}, {"operations": ["ping", "initialize"]}))
verb("hzy.api.describe", "Prints one operation of the registry with its schemas and example.",
     closed([("name", prop("string", minLength=1, maxLength=64))]),
     closed([("name", TEXT), ("description", TEXT), ("params", prop("object")), ("result", prop("object"))]),
     example({"name": "pane.focus"}, {"name": "pane.focus", "description": "Focuses a named pane.",
                                      "params": {"type": "object"}, "result": {"type": "object"}}))
verb("hzy.api.call", "Calls a Sync method of the host with parameters given as JSON and prints its answer.",
     closed([("method", prop("string", minLength=1, maxLength=64)), ("params", prop("object"))]),
     closed([("result", prop("object"))]),
     example({"method": "pane.focus", "params": {"pane": 3}}, {"result": {"pane": "pane:3", "window": "window:2"}}))
verb("hzy.api.validate", "Checks parameters given as JSON against an operation's parameter schema and prints the "
     "first fault with its place, or nothing.",
     closed([("name", prop("string", minLength=1, maxLength=64)), ("params", prop("object"))]),
     closed([("valid", prop("boolean")), ("path", TEXT), ("message", TEXT)], optional=("path", "message")),
     example({"name": "pane.focus", "params": {"pane": 0}},
             {"valid": False, "path": "/pane", "message": "'pane' must be at least 1."}))
verb("agent.mcp", "Serves the MCP tools to an agent on standard input and output.",
     NONE, NONE, example({}, {}), principals=AGENT)
verb("agent.completions", "Prints the command line's completions for a shell.",
     closed([("shell", one_of("bash", "zsh", "fish"))]), closed([("script", TEXT)]),
     example({"shell": "zsh"}, {"script": "#compdef hzy\n"}), principals=PERSON)
verb("agent.selftest", "Runs the command line's own checks against the host and prints those that failed.",
     NONE, closed([("passed", prop("integer", minimum=0)), ("failed", prop("integer", minimum=0))]),
     example({}, {"passed": 12, "failed": 0}), ("observe", "drive", "new"), principals=PERSON)
verb("agent.imagetest", "Draws test pictures in a new pane with each image protocol, to show which of them the "
     "terminal draws.",
     closed([("protocols", array(one_of("kitty", "sixel", "inline"), minItems=1, maxItems=3))],
            optional=("protocols",)),
     closed([("pane", TEXT)]), example({"protocols": ["kitty"]}, {"pane": "pane:9"}), ("observe", "drive", "new"),
     principals=PERSON)


# ---- Output --------------------------------------------------------------------------------------------

def literal(text):
    if not text:
        return "{}"
    if ")j\"" in text:
        sys.exit("generate.py: a text holds the raw literal's end")
    return 'R"j(' + text + ')j"'


def write():
    if len(ROWS_OUT) != 100:
        sys.exit("generate.py: %d rows, not 100" % len(ROWS_OUT))
    for column in ("name", "controlMethod", "commandLineVerb", "mcpTool", "syncMethod"):
        values = [entry[column] for entry in ROWS_OUT if entry[column]]
        if len(values) != len(set(values)):
            sys.exit("generate.py: a %s is given twice" % column)
    lines = [
        "// Generated by tools/operation-registry/generate.py; do not edit.",
        "// The operation registry: one row per operation, in index order. Included once, by OperationRegistry.cpp.",
        "#pragma once",
        "",
        '#include "protocol/OperationRegistry.h"',
        "",
        "#include <array>",
        "",
        "namespace Halcyrune::Protocol::Control {",
        "namespace {",
        "",
        "constexpr std::array<Operation, operationCount> registry = {{",
    ]
    for index, entry in enumerate(ROWS_OUT):
        lines.append("    // %d" % index)
        lines.append("    {%s," % literal(entry["name"]))
        for field in ("description", "params", "result", "example"):
            lines.append("     %s," % literal(entry[field]))
        lines.append("     %d, %s, %d, %s, %s, %s," % (
            entry["principals"], literal(entry["controlMethod"]), entry["controlHandler"],
            literal(entry["commandLineVerb"]), literal(entry["mcpTool"]), literal(entry["syncMethod"])))
        lines.append("     {%d, %d, Target::%s, Origin::%s, %d}}," % (
            entry["roles"], entry["scope"], TARGET_NAMES[entry["target"]], "local" if entry["origin"] else "any",
            entry["commandLineScopes"]))
    lines += ["}};", "", "} // namespace", "} // namespace Halcyrune::Protocol::Control", ""]
    OUTPUT.write_text("\n".join(lines), encoding="utf-8")


write()
