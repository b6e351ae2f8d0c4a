"""The options as --help lists them, which the option tables make, against the manual pages
and the shells' completions, which are written by hand: every option in each, and no other."""
import os
import re
import subprocess
import unittest

TOOL = os.environ["KESTROVANE_TOOL"]
SOURCE = os.environ["KESTROVANE_SOURCE_DIR"]


def text(*path):
    with open(os.path.join(SOURCE, *path), encoding="utf-8") as file:
        return file.read()


def help_options(*command):
    """The long options that open the help's lines."""
    output = subprocess.run([TOOL, *command, "--help"], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"^  (?:-\w, )?(--[a-z][a-z-]*)", output, re.M)), output


def bash_words(section):
    """The words that bash's completion offers: the convert list, or the serve branch's."""
    script = text("scripts", "completion", "kestrovane.bash")
    if section == "convert":
        return set(re.findall(r"--[a-z][a-z-]*", re.search(r'local options="([^"]*)"', script).group(1)))
    branch = re.search(r"== serve \]\]; then(.*?)\n    fi\n", script, re.S).group(1)
    return set(re.findall(r"--[a-z][a-z-]*", branch))


def zsh_words(section):
    script = text("scripts", "completion", "_kestrovane")
    if section == "convert":
        branch = re.search(r"\n    convert\)(.*?);;", script, re.S).group(1)
    else:
        branch = re.search(r"\n    serve\)(.*?);;", script, re.S).group(1)
    return set(re.findall(r"--[a-z][a-z-]*", branch))


def manual_options(page):
    """The options that the manual page's entries name in bold."""
    return set(re.findall(r"\*(--[a-z][a-z-]*)\*", text("docs", page)))


class OptionTextsTest(unittest.TestCase):
    def test_every_text_names_the_options_of_the_help(self):
        for command, page in [(("convert", "x"), "kestrovane.1.scd"), (("serve",), "kestrovane-serve.1.scd")]:
            section = command[0]
            options, _ = help_options(*command)
            options -= {"--help", "--version"}
            self.assertGreater(len(options), 10, section)
            for where, named in [("manual page", manual_options(page) - {"--help", "--version"}),
                                 ("bash completion", bash_words(section) - {"--help", "--version"}),
                                 ("zsh completion", zsh_words(section) - {"--help", "--version"})]:
                with self.subTest(section=section, where=where):
                    self.assertEqual(sorted(options - named), [], "in the help, not in the " + where)
                    self.assertEqual(sorted(named - options), [], "in the " + where + ", not in the help")

    def test_the_service_manual_names_every_form_field_of_convert(self):
        _, output = help_options("serve")
        fields = re.search(r"Form fields of /convert: (.*?)\.\n", output, re.S).group(1)
        fields = {field.strip() for field in fields.replace("\n", " ").split(",")}
        self.assertIn("pages", fields)
        self.assertNotIn("open-password-file", fields)
        page = text("docs", "kestrovane-serve.1.scd")
        self.assertEqual(sorted(field for field in fields if "_%s_" % field not in page), [])


if __name__ == "__main__":
    unittest.main()
