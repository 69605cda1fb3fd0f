// What the documentation checks read out of the tree: the environment
// variables the code reads, the variables and options docs/configuration.md
// lists, and the relative links of the Markdown files. Pure functions over
// file texts, so that the tests can hand them snippets.

import path from "node:path";

// A name as the programs spell environment variables.
const NAME = "[A-Za-z_][A-Za-z0-9_]*";
// How a helper's callers spell the variable they ask for: a literal in upper
// case with an underscore ("S3_BUCKET"), or one in upper case handed to a
// call ('env("HOME")').
const NAME_LITERAL = /["'`]([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+)["'`]|\w\s*\(\s*["'`]([A-Z][A-Z0-9]+)["'`]/g;

// Shell variables the shell itself sets: a script that reads them reads no
// setting.
const SHELL_OWN = new Set([
  "BASH", "BASHPID", "BASH_REMATCH", "BASH_SOURCE", "BASH_VERSION", "EUID", "FUNCNAME", "HOSTNAME", "IFS", "LINENO",
  "OLDPWD", "OPTARG", "OPTIND", "PIPESTATUS", "PPID", "PWD", "RANDOM", "REPLY", "SECONDS", "UID",
]);

// The kind of source a file is, from its name and first line; null when the
// checks do not read it.
export function sourceKind(file, firstLine) {
  const base = path.basename(file);
  if (/\.(cpp|hpp|h|c|cc)$/.test(base)) return "c++";
  if (/\.(ts|js|mjs|cjs)$/.test(base)) return "js";
  if (/\.py$/.test(base)) return "python";
  if (/\.sh$/.test(base)) return "shell";
  if (base === "CMakeLists.txt" || /\.cmake$/.test(base)) return "cmake";
  if (firstLine.startsWith("#!")) {
    if (/\b(ba|da)?sh\b/.test(firstLine)) return "shell";
    if (/\bnode\b/.test(firstLine)) return "js";
    if (/\bpython3?\b/.test(firstLine)) return "python";
  }
  return null;
}

function lineOf(text, index) {
  let line = 1;
  for (let i = 0; i < index; i += 1) if (text.charCodeAt(i) === 10) line += 1;
  return line;
}

// Removes what the shell does not expand: comments and single-quoted
// strings (a dpkg-query format's '${Status}', an awk program's '$2').
// Keeps the length of every line, so that positions still name lines.
function shellExpanded(text) {
  let out = "";
  let quote = null;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quote === "'") {
      if (c === "'") quote = null;
      out += c === "\n" ? "\n" : " ";
      continue;
    }
    if (c === "\\" && i + 1 < text.length) {
      out += c + text[i + 1];
      i += 1;
      continue;
    }
    if (quote === '"') {
      if (c === '"') quote = null;
      out += c;
      continue;
    }
    if (c === "'") {
      quote = "'";
      out += " ";
      continue;
    }
    if (c === '"') quote = '"';
    if (c === "#" && (i === 0 || /\s/.test(text[i - 1]))) {
      while (i < text.length && text[i] !== "\n") {
        out += " ";
        i += 1;
      }
      out += "\n";
      continue;
    }
    out += c;
  }
  return out;
}

// The environment variables one source reads. `direct`: each read that names
// its variable, as {name, line}; `indirect`: the lines where a variable is
// read by a name handed in (a helper's parameter, a constant), whose names
// the caller must supply.
export function environmentReads(kind, text) {
  const direct = [];
  const indirect = [];
  const add = (name, index) => direct.push({ name, line: lineOf(text, index) });
  const each = (re, fn) => {
    for (const m of text.matchAll(re)) fn(m);
  };
  if (kind === "c++") {
    each(/\b(?:secure_)?getenv\s*\(\s*("?)([^)"]*)"?\s*\)/g, (m) => {
      if (m[1] === '"' && new RegExp(`^${NAME}$`).test(m[2])) add(m[2], m.index);
      else indirect.push(lineOf(text, m.index));
    });
    // A value put in place only when none is set honours the one that is.
    each(new RegExp(`\\bsetenv\\s*\\(\\s*"(${NAME})"\\s*,[^;]*,\\s*0\\s*\\)`, "g"), (m) => add(m[1], m.index));
  } else if (kind === "js") {
    each(new RegExp(`\\bprocess\\.env\\s*(?:\\.\\s*(${NAME})|\\[\\s*(["'\`]?)([^\\]]*?)\\2\\s*\\])`, "g"), (m) => {
      if (m[1]) add(m[1], m.index);
      else if (m[2] && new RegExp(`^${NAME}$`).test(m[3])) add(m[3], m.index);
      else indirect.push(lineOf(text, m.index));
    });
    // `const { A, B } = process.env`, or the whole environment under a name
    // of its own, is read further on by names this scan cannot follow.
    each(/(?:\}|\b(?:const|let|var)\s+\w+)\s*=\s*process\.env\s*[;\n]/g, (m) => indirect.push(lineOf(text, m.index)));
  } else if (kind === "python") {
    each(new RegExp(`\\bos\\.(?:environ\\s*(?:\\[|\\.get\\s*\\()|getenv\\s*\\()\\s*(["']?)(${NAME})?\\1`, "g"), (m) => {
      if (m[1] && m[2]) add(m[2], m.index);
      else indirect.push(lineOf(text, m.index));
    });
  } else if (kind === "cmake") {
    each(new RegExp(`\\bENV\\{(${NAME})\\}`, "g"), (m) => add(m[1], m.index));
  } else if (kind === "shell") {
    const code = shellExpanded(text);
    const assigned = new Set();
    for (const m of code.matchAll(new RegExp(`(?:^|[\\s;(&|])(?:(?:export|local|readonly|declare(?:\\s+-\\w+)?)\\s+)?(${NAME})(?:\\[[^\\]]*\\])?\\+?=`, "gm"))) {
      assigned.add(m[1]);
    }
    for (const m of code.matchAll(new RegExp(`\\b(?:for|read(?:\\s+-\\w+(?:\\s+\\d+)?)*)\\s+(${NAME})\\b`, "g"))) {
      assigned.add(m[1]);
    }
    for (const m of code.matchAll(new RegExp(`\\$\\{?(${NAME})(\\}|:?[-=+?]|\\b)`, "g"))) {
      const name = m[1];
      if (!/^[A-Z][A-Z0-9_]*$/.test(name) || SHELL_OWN.has(name)) continue;
      // `${NAME:-x}` reads the caller's value even where the script assigns it.
      const withDefault = /^:?[-=?]/.test(m[2]);
      if (withDefault || !assigned.has(name)) add(name, m.index);
    }
  }
  return { direct, indirect };
}

// The names a file spells as literals of the shape of a variable's name.
export function nameLiterals(text) {
  return [...new Set([...text.matchAll(NAME_LITERAL)].map((m) => m[1] ?? m[2]))];
}

// GitHub's anchor of a heading: lower case, punctuation dropped, spaces as
// hyphens; a repeated heading gets "-1", "-2", ...
export function headingAnchors(markdown) {
  const anchors = new Set();
  const seen = new Map();
  // Code spans stay: a heading's `name` is part of its anchor.
  for (const line of withoutFences(markdown).split("\n")) {
    const m = line.match(/^#{1,6}\s+(.*?)\s*#*\s*$/);
    if (!m) continue;
    const base = m[1]
      .replace(/`/g, "")
      .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
      .toLowerCase()
      .replace(/[^\p{L}\p{N}\s_-]/gu, "")
      .replace(/\s/g, "-");
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    anchors.add(n === 0 ? base : `${base}-${n}`);
  }
  return anchors;
}

// The text with fenced code blocks and code spans blanked (lines kept).
function withoutCode(markdown) {
  return markdown
    .replace(/^(```|~~~)[^\n]*\n[\s\S]*?^\1[^\n]*$/gm, (block) => block.replace(/[^\n]/g, " "))
    .replace(/`+[^`\n]*`+/g, (span) => " ".repeat(span.length));
}

// The links of a Markdown text that point into the tree (no scheme), as
// {target, line}: inline links and images, reference definitions, and the
// src and href of inline HTML.
export function relativeLinks(markdown) {
  const text = withoutCode(markdown);
  const out = [];
  const add = (raw, index) => {
    const target = raw.trim().replace(/^<|>$/g, "").split(/\s+/)[0];
    if (!target || /^[a-z][a-z0-9+.-]*:/i.test(target)) return;
    out.push({ target, line: lineOf(text, index) });
  };
  for (const m of text.matchAll(/!?\[[^\]]*\]\(([^)]*)\)/g)) add(m[1], m.index);
  for (const m of text.matchAll(/^\s{0,3}\[[^\]]+\]:\s*(\S+)/gm)) add(m[1], m.index);
  for (const m of text.matchAll(/<(?:img|a|source)\b[^>]*?\b(?:src|href)\s*=\s*"([^"]*)"/gi)) add(m[1], m.index);
  return out.sort((a, b) => a.line - b.line);
}

// The rows of every table whose header's first cell is `header`, as arrays
// of cells, under the heading each table sits below.
export function tableRows(markdown, header) {
  const rows = [];
  let heading = "";
  let inTable = false;
  let wanted = false;
  for (const line of withoutFences(markdown).split("\n")) {
    const h = line.match(/^#{1,6}\s+(.*)$/);
    if (h) heading = h[1].trim();
    if (!line.trim().startsWith("|")) {
      inTable = false;
      continue;
    }
    const cells = line.trim().replace(/^\||\|$/g, "").split("|").map((c) => c.trim());
    if (!inTable) {
      inTable = true;
      wanted = cells[0] === header;
      continue;
    }
    if (!wanted || cells.every((c) => /^:?-+:?$/.test(c))) continue;
    rows.push({ heading, cells });
  }
  return rows;
}

function withoutFences(markdown) {
  return markdown.replace(/^(```|~~~)[^\n]*\n[\s\S]*?^\1[^\n]*$/gm, (block) => block.replace(/[^\n]/g, " "));
}

// The names in backticks of a table cell ("`A`, `B`" lists two).
export function backtickedNames(cell) {
  return [...cell.matchAll(/`([^`]+)`/g)].map((m) => m[1]);
}

// The options a help text or an options table names ("--data-dir DIR" and
// "--data-dir=DIR" both name --data-dir).
export function optionNames(text) {
  return [...new Set([...text.matchAll(/(?:^|[\s`|,[(])(--?[a-z][a-z0-9-]*)/gm)].map((m) => m[1]))].sort();
}
