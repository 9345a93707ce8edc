"""The README's commands, as the check runs them: every ```sh block of README.md, command by
command (a line with its continuation lines), each block in a scratch folder of its own, with the
project's folders named by their full paths.

What only a release has is put in by the check: its client tree, its certificate (a throw-away
one, and no timestamp server, since none answers here), its published file. A command that is the
whole suite, or would build again what the suite has built, is skipped with its reason. A
placeholder (<...>) the check has no value for fails the check, so that a new one is seen.

python3 readme_commands.py lists every command with what the check does with it."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"

PLACEHOLDER = re.compile(r"<[^<>\s][^<>]*>")
# A relative path into the project, as a command run from its root names it.
PROJECT_PATH = re.compile(r"(?<![\w./-])(scripts|tools|tests|build|build-win32|build-win64)(?=/|\s|$)")


class Rule:
    def __init__(self, pattern, skip=None, replace=None, append="", reason="", same_digests=False):
        self.pattern = re.compile(pattern)
        self.skip = skip
        self.replace = replace or {}
        self.append = append
        self.reason = reason
        self.same_digests = same_digests


RULES = [
    Rule(r"^scripts/test\.sh$", skip="the whole suite, which runs this check"),
    Rule(r"^scripts/test-windows\.sh$", skip="the Windows checks, of which this check is one"),
    Rule(r"^scripts/build-windows\.sh\b", skip="the Windows builds, which scripts/test-windows.sh has just made this way"),
    Rule(r"^scripts/build\.sh -D", skip="reconfigures the suite's own Linux build with another setting and builds "
                                        "all of it again; scripts/test.sh starts with scripts/build.sh"),
    Rule(r"^git checkout <commit>", skip="the check runs at the commit it checks"),
    Rule(r"^osslsigncode sign ", replace={"release.p12": "{certificate}", "-askpass": "-pass test",
                                          "-t http://timestamp.example": ""},
         reason="signed with a throw-away certificate, without a timestamp server"),
    Rule(r"^osslsigncode verify ", replace={"osslsigncode verify": "osslsigncode verify -CAfile {authority}"},
         reason="the throw-away certificate is its own authority"),
    Rule(r"^scripts/make-installer\.sh ", append=" --out {out}",
         reason="into the folder where the checks have made the same installer already"),
    Rule(r"^sha256sum ", same_digests=True, reason="the files' digests must be the same"),
]

# Values of the placeholders and of what a release has, given by the check.
VALUES = ["<client-tree>", "<channel>", "<version>", "<the release's other options>", "<published.exe>",
          "build-installer/"]


class Command:
    def __init__(self, block, text):
        self.block = block
        self.text = text
        self.rule = next((rule for rule in RULES if rule.pattern.search(text)), None)

    @property
    def skipped(self):
        return self.rule.skip if self.rule else None

    def prepared(self, values):
        """The command as the check runs it, or raises with the placeholder it has no value for."""
        # The command without its trailing comment, so that what is appended is not commented out.
        text = re.match(r"^(.*?)(?:\s+#.*)?$", self.text).group(1)
        if self.rule:
            for old, new in self.rule.replace.items():
                text = text.replace(old, new.format(**values))
            text += self.rule.append.format(**values)
        for name in VALUES:
            text = text.replace(name, values[name])
        missing = PLACEHOLDER.findall(text)
        if missing:
            raise LookupError("the README check has no value for %s in: %s" % (", ".join(missing), self.text))
        return PROJECT_PATH.sub(lambda m: str(ROOT / m.group(1)), text)


class Block:
    def __init__(self, heading, number, lines):
        self.heading = heading
        self.number = number
        self.commands = []
        pending = ""
        for line in lines:
            if not pending and (not line.strip() or line.lstrip().startswith("#")):
                continue
            if line.rstrip().endswith("\\"):
                pending += line.rstrip()[:-1].rstrip() + " "
                continue
            self.commands.append(Command(self, (pending + line.strip()).strip()))
            pending = ""

    @property
    def name(self):
        return "%s #%d" % (self.heading, self.number)


def blocks(readme=README):
    found = []
    heading, numbers, lines, inside = "top", {}, None, False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if not inside and line.startswith("#"):
            heading = line.lstrip("#").strip()
        elif not inside and line.strip() == "```sh":
            inside, lines = True, []
        elif inside and line.strip() == "```":
            inside = False
            numbers[heading] = numbers.get(heading, 0) + 1
            found.append(Block(heading, numbers[heading], lines))
        elif inside:
            lines.append(line)
    return found


def main():
    for block in blocks():
        print(block.name)
        for command in block.commands:
            if command.skipped:
                print("  skip  %s\n        (%s)" % (command.text, command.skipped))
            elif command.rule and command.rule.reason:
                print("  run   %s\n        (%s)" % (command.text, command.rule.reason))
            else:
                print("  run   %s" % command.text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
