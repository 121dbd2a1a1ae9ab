/*
 * Holds the constant rows by which command lines are recognised: wrappers to step over, programs
 * that open a session elsewhere, and script interpreters. The arrays stay private to this unit and
 * are reached through the three spans at the end. Command line parsing walks the rows from the top
 * and takes the first that fits, so the order matters where two rows share a program name, and a
 * change in behaviour is often just a change of a row.
 */
#include "platform/ProcessTables.h"

#include <array>

namespace Halcyrune::PAL::Process {

namespace {

// The letters are the options whose value may be the next word. With "u" listed for sudo, "sudo -u
// bob ssh host" steps over "bob" and finds ssh; without it "bob" would pass for the program. An
// option not listed is stepped over alone.
constexpr std::array prefixRows = {
    CommandPrefix{"env", "uC", true},
    CommandPrefix{"sudo", "ugCprh", true},
    CommandPrefix{"doas", "aCu", false},
    CommandPrefix{"nice", "n", false},
    CommandPrefix{"ionice", "cnp", false},
    CommandPrefix{"time", "", false},
    CommandPrefix{"sshpass", "pfePd", false},
    CommandPrefix{"stdbuf", "ioe", false},
    CommandPrefix{"command", "", false},
    CommandPrefix{"exec", "acl", false},
    CommandPrefix{"nohup", "", false},
};

// Shared by the ssh, slogin and kitten rows; autossh repeats the letters with its own M in front.
// In "ssh -p 2222 host" the p is what keeps 2222 from being taken as the host.
constexpr std::string_view sshShortOptions = "bcDEeFIiJLlmOoPpQRSWw";

// A user or target option must also stand in the row's option lists, because readOption reports
// nothing for unlisted ones; 0 or an empty text means the row has no such option. A target letter
// without a long form, as for minicom and cu, means that a bare word is not taken as the target.
// Rows that do not require a target, such as vagrant, still match when none is given. The device
// rows insist on a path under /dev/, so "screen vim" does not match.
constexpr std::array shapeRows = {
    RemoteShape{"ssh", "", 1, sshShortOptions, "", 'l', 0, "", true, true, false},
    RemoteShape{"slogin", "", 1, sshShortOptions, "", 'l', 0, "", true, true, false},
    RemoteShape{"autossh", "", 1, "MbcDEeFIiJLlmOoPpQRSWw", "", 'l', 0, "", true, true, false},
    RemoteShape{"mosh", "", 1, "p", "ssh server predict bind-server port", 0, 0, "", true, true, false},
    RemoteShape{"et", "", 1, "cjpt", "", 0, 0, "", true, true, false},
    RemoteShape{"telnet", "", 1, "belnSx", "", 'l', 0, "", true, true, false},
    RemoteShape{"rlogin", "", 1, "el", "", 'l', 0, "", true, true, false},
    RemoteShape{"halcyrune-host", "--attach", 1, "", "socket", 0, 0, "", false, false, false},
    RemoteShape{"tailscale", "ssh", 1, "", "socket", 0, 0, "", true, true, false},
    RemoteShape{"tsh", "ssh", 1, "", "proxy user cluster", 0, 0, "", true, true, false},
    RemoteShape{"gcloud", "compute ssh", 1, "", "project zone", 0, 0, "", true, true, false},
    RemoteShape{"kitten", "ssh", 1, sshShortOptions, "", 0, 0, "", true, true, false},
    RemoteShape{"wezterm", "ssh", 1, "", "", 0, 0, "", true, true, false},
    RemoteShape{"vagrant", "ssh", 3, "", "command", 0, 0, "", false, false, false},
    RemoteShape{"limactl", "shell", 3, "", "workdir", 0, 0, "", false, false, false},
    RemoteShape{"multipass", "shell", 3, "", "", 0, 0, "", false, false, false},
    RemoteShape{"virsh", "console", 3, "c", "connect", 0, 0, "", true, false, false},
    RemoteShape{"docker", "exec", 2, "ue", "user env workdir", 'u', 0, "", true, false, false},
    RemoteShape{"docker", "attach", 2, "", "detach-keys", 0, 0, "", true, false, false},
    RemoteShape{"podman", "exec", 2, "ue", "user env workdir", 'u', 0, "", true, false, false},
    RemoteShape{"podman", "attach", 2, "", "detach-keys", 0, 0, "", true, false, false},
    RemoteShape{"nerdctl", "exec", 2, "ue", "user env workdir", 'u', 0, "", true, false, false},
    RemoteShape{"kubectl", "exec", 2, "nc", "namespace container context", 0, 0, "", true, false, false},
    RemoteShape{"lxc", "exec", 2, "", "user env cwd", 0, 0, "", true, false, false},
    RemoteShape{"incus", "exec", 2, "", "user env cwd", 0, 0, "", true, false, false},
    RemoteShape{"distrobox", "enter", 2, "n", "name", 0, 'n', "name", true, false, false},
    RemoteShape{"toolbox", "enter", 2, "c", "container", 0, 'c', "container", true, false, false},
    RemoteShape{"screen", "", 4, "", "", 0, 0, "", true, false, true},
    RemoteShape{"picocom", "", 4, "bfdpsr", "baud flow databits", 0, 0, "", true, false, true},
    RemoteShape{"minicom", "", 4, "D", "device", 0, 'D', "", true, false, true},
    RemoteShape{"cu", "", 4, "l", "line", 0, 'l', "", true, false, true},
};

// Value options are listed so that their values are not mistaken for the script: in "bash --rcfile
// setup run.sh" the script is run.sh. Several inline code options are separated by spaces, as for
// node, and an empty text, as for tclsh, means there is none. The module form is set for the three
// python rows.
constexpr std::array interpreterRows = {
    ScriptInterpreter{"python", "WX", "check-hash-based-pycs", "-c", true},
    ScriptInterpreter{"python2", "WX", "", "-c", true},
    ScriptInterpreter{"python3", "WX", "check-hash-based-pycs", "-c", true},
    ScriptInterpreter{"ruby", "IrECFKS", "", "-e", false},
    ScriptInterpreter{"perl", "ImMFCD", "", "-e -E", false},
    ScriptInterpreter{"node", "r", "require loader import experimental-loader", "-e -p --eval --print", false},
    ScriptInterpreter{"deno", "", "", "--eval", false},
    ScriptInterpreter{"bun", "", "", "-e --eval", false},
    ScriptInterpreter{"php", "dc", "", "-r", false},
    ScriptInterpreter{"lua", "l", "", "-e", false},
    ScriptInterpreter{"luajit", "l", "", "-e", false},
    ScriptInterpreter{"sh", "", "", "-c", false},
    ScriptInterpreter{"bash", "O", "rcfile init-file", "-c", false},
    ScriptInterpreter{"dash", "", "", "-c", false},
    ScriptInterpreter{"ash", "", "", "-c", false},
    ScriptInterpreter{"zsh", "o", "", "-c", false},
    ScriptInterpreter{"ksh", "", "", "-c", false},
    ScriptInterpreter{"csh", "", "", "-c", false},
    ScriptInterpreter{"tcsh", "", "", "-c", false},
    ScriptInterpreter{"fish", "", "", "-c --command", false},
    ScriptInterpreter{"nu", "", "", "-c --commands", false},
    ScriptInterpreter{"elvish", "", "", "-c", false},
    ScriptInterpreter{"xonsh", "", "", "-c", false},
    ScriptInterpreter{"osascript", "e", "", "-e", false},
    ScriptInterpreter{"swift", "", "", "-e", false},
    ScriptInterpreter{"tclsh", "", "", "", false},
    ScriptInterpreter{"wish", "", "", "", false},
    ScriptInterpreter{"julia", "", "", "-e --eval", false},
    ScriptInterpreter{"racket", "", "", "-e", false},
    ScriptInterpreter{"guile", "", "", "-c", false},
    ScriptInterpreter{"janet", "", "", "-e", false},
    ScriptInterpreter{"groovy", "", "", "-e", false},
    ScriptInterpreter{"scala", "", "", "-e", false},
    ScriptInterpreter{"kotlin", "", "", "-e", false},
    ScriptInterpreter{"rscript", "", "", "-e", false},
    ScriptInterpreter{"ts-node", "", "", "-e", false},
    ScriptInterpreter{"tsx", "", "", "-e", false},
    ScriptInterpreter{"pwsh", "", "", "-Command", false},
    ScriptInterpreter{"powershell", "", "", "-Command", false},
};

} // namespace

// The spans point into arrays that live as long as the program. The extern declarations in the
// header give these const objects external linkage, so that include must stay.
const std::span<const CommandPrefix> commandPrefixes = prefixRows;
const std::span<const ScriptInterpreter> scriptInterpreters = interpreterRows;
const std::span<const RemoteShape> remoteShapes = shapeRows;

} // namespace Halcyrune::PAL::Process
