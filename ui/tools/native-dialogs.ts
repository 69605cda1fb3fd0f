// Finds calls of the window's own dialogs (alert, confirm, prompt) in the
// UI's sources. The web view shows them with chrome of its own, titled with
// the page's address, so the UI asks through its dialogs (blocks/app-dialog)
// instead. A call counts whether bare (`alert(`), through the window or the
// global object (`window.confirm(`, `globalThis["prompt"](`); a name in a
// comment or a string, or a method of something else (`sheet.confirm()`),
// does not. The TypeScript parser is passed in, so this module bundles
// without it.

import type * as TS from "typescript";

const DIALOGS = new Set(["alert", "confirm", "prompt"]);
const GLOBALS = new Set(["window", "globalThis", "self", "top", "parent", "frames"]);

export interface NativeDialogCall {
  name: string;
  /** 1-based line of the call. */
  line: number;
}

function calledName(ts: typeof TS, callee: TS.Expression): string | null {
  let e = callee;
  while (ts.isParenthesizedExpression(e)) e = e.expression;
  if (ts.isIdentifier(e)) return DIALOGS.has(e.text) ? e.text : null;
  const viaGlobal = (object: TS.Expression) => ts.isIdentifier(object) && GLOBALS.has(object.text);
  if (ts.isPropertyAccessExpression(e) && viaGlobal(e.expression)) return DIALOGS.has(e.name.text) ? e.name.text : null;
  if (ts.isElementAccessExpression(e) && viaGlobal(e.expression) && ts.isStringLiteralLike(e.argumentExpression)) {
    return DIALOGS.has(e.argumentExpression.text) ? e.argumentExpression.text : null;
  }
  return null;
}

/** The calls of alert, confirm and prompt in one source text (TypeScript or JavaScript). */
export function findNativeDialogCalls(ts: typeof TS, fileName: string, text: string): NativeDialogCall[] {
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const found: NativeDialogCall[] = [];
  const visit = (node: TS.Node): void => {
    if (ts.isCallExpression(node)) {
      const name = calledName(ts, node.expression);
      if (name) found.push({ name, line: file.getLineAndCharacterOfPosition(node.getStart(file)).line + 1 });
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

/** The scripts written inline in an HTML page, for the same check. */
export function inlineScripts(html: string): string[] {
  return [...html.matchAll(/<script\b(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/gi)].map((m) => m[1] ?? "");
}
