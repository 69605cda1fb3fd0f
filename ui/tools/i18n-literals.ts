// Person-facing English written into the UI's code rather than taken from
// the translation tables: a literal (or a template literal's fixed text)
// holding an English word, where the page shows it to a person: an
// element's text, title, placeholder or accessible name, a node or text
// appended, a toast, a system line or a native dialog, and the texts a
// building block is given to show (its title, placeholder, label of an
// empty choice). The TypeScript compiler's parser reads each file; the
// module is handed the compiler so that it stays out of the bundle of the
// checks that do not need it.

import type * as TS from "typescript";

export interface EnglishLiteral {
  text: string;
  where: string;
  /** Where the text goes: "textContent", "setAttribute(title)", "showCommandToast", ... */
  sink: string;
}

/** Properties whose value is shown as the element's text or name. */
const TEXT_PROPERTIES = new Set(["textContent", "innerText", "title", "placeholder", "ariaLabel", "alt"]);
/** Attributes that are read or shown to a person. */
const TEXT_ATTRIBUTES = new Set(["aria-label", "aria-description", "aria-valuetext", "title", "placeholder", "alt", "data-placeholder"]);
/** Calls whose arguments a person reads: the argument positions, or -1 for all of them. */
const TEXT_CALLS: ReadonlyMap<string, readonly number[]> = new Map([
  ["showCommandToast", [0]],
  ["showSystemMessage", [0]],
  ["alert", [0]],
  ["confirm", [0]],
  ["prompt", [0, 1]],
  ["createTextNode", [0]],
  ["append", [-1]],
  ["prepend", [-1]],
  ["replaceChildren", [-1]],
  ["before", [-1]],
  ["after", [-1]],
  ["replaceWith", [-1]],
  // The UI's element helpers: el(tag, className, text).
  ["el", [2]],
  ["errorBlock", [1]],
]);
/** Option keys of the building blocks (and the page's own dialogs) whose value is shown. */
const TEXT_OPTIONS = new Set(["title", "placeholder", "ariaLabel", "blankLabel", "emptyLabel", "tooltip", "confirmLabel", "cancelLabel", "message", "detail"]);

/** The DOM's methods among them: only called on a node, never as a function of the module's own. */
const NODE_METHODS = new Set(["append", "prepend", "replaceChildren", "before", "after", "replaceWith"]);

const ENGLISH_WORD = /[A-Za-z]{2,}/;
/** A translation key handed on to be looked up, such as "conn.offline". */
const KEY_SHAPED = /^[a-z][A-Za-z0-9]*(\.[A-Za-z0-9]+)+$/;

function lineOf(source: TS.SourceFile, node: TS.Node): number {
  return source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
}

/** The fixed text of a literal, or null for an expression that is not one. */
function fixedText(ts: typeof TS, node: TS.Node): string | null {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
  if (ts.isTemplateExpression(node)) return [node.head.text, ...node.templateSpans.map((s) => s.literal.text)].join("\u0000");
  if (ts.isParenthesizedExpression(node)) return fixedText(ts, node.expression);
  return null;
}

/** The literals an expression may give: both sides of a conditional, either side of ?? and ||. */
function literalsOf(ts: typeof TS, node: TS.Expression): TS.Expression[] {
  if (ts.isParenthesizedExpression(node)) return literalsOf(ts, node.expression);
  if (ts.isConditionalExpression(node)) return [...literalsOf(ts, node.whenTrue), ...literalsOf(ts, node.whenFalse)];
  if (ts.isBinaryExpression(node)) {
    const op = node.operatorToken.kind;
    if (op === ts.SyntaxKind.QuestionQuestionToken || op === ts.SyntaxKind.BarBarToken) return [...literalsOf(ts, node.left), ...literalsOf(ts, node.right)];
    if (op === ts.SyntaxKind.PlusToken) return [...literalsOf(ts, node.left), ...literalsOf(ts, node.right)];
  }
  return fixedText(ts, node) === null ? [] : [node];
}

function calleeName(ts: typeof TS, call: TS.CallExpression): string | null {
  const callee = call.expression;
  if (ts.isIdentifier(callee)) return callee.text;
  if (ts.isPropertyAccessExpression(callee)) return callee.name.text;
  return null;
}

function propertyName(ts: typeof TS, name: TS.PropertyName): string | null {
  if (ts.isIdentifier(name) || ts.isStringLiteral(name)) return name.text;
  return null;
}

/**
 * The English literals of one file that a person would read. `allowed` are
 * texts kept English in every language (compared after trimming).
 */
export function findEnglishLiterals(ts: typeof TS, text: string, file: string, allowed: ReadonlySet<string> = new Set()): EnglishLiteral[] {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const out: EnglishLiteral[] = [];
  const report = (node: TS.Expression, sink: string): void => {
    for (const literal of literalsOf(ts, node)) {
      const fixed = fixedText(ts, literal) ?? "";
      if (!ENGLISH_WORD.test(fixed) || KEY_SHAPED.test(fixed)) continue;
      const shown = fixed.replace(/\u0000/g, "…").trim();
      if (allowed.has(shown)) continue;
      out.push({ text: shown, where: `${file}:${lineOf(source, literal)}`, sink });
    }
  };
  const visit = (node: TS.Node): void => {
    if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.EqualsToken && ts.isPropertyAccessExpression(node.left)) {
      const name = node.left.name.text;
      if (TEXT_PROPERTIES.has(name)) report(node.right, name);
    } else if (ts.isCallExpression(node)) {
      const name = calleeName(ts, node);
      if (name === "setAttribute" && node.arguments.length >= 2) {
        const attribute = fixedText(ts, node.arguments[0] as TS.Expression);
        if (attribute !== null && TEXT_ATTRIBUTES.has(attribute)) report(node.arguments[1] as TS.Expression, `setAttribute(${attribute})`);
      } else if (name !== null && TEXT_CALLS.has(name) && (!NODE_METHODS.has(name) || ts.isPropertyAccessExpression(node.expression))) {
        const positions = TEXT_CALLS.get(name) ?? [];
        node.arguments.forEach((arg, i) => {
          if (positions.includes(-1) || positions.includes(i)) report(arg, name);
        });
      }
    } else if (ts.isPropertyAssignment(node)) {
      const name = propertyName(ts, node.name);
      if (name !== null && TEXT_OPTIONS.has(name) && ts.isObjectLiteralExpression(node.parent)) report(node.initializer, `{ ${name} }`);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return out;
}
