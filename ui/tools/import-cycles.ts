// Finds import cycles among the UI's modules. Every import counts: static
// ones, `import type` (a lower module naming a screen's types still depends
// on the screen), re-exports, `import("...")` types and dynamic `import()`,
// which only defers a dependency and does not turn it around. Run by
// scripts/check-import-cycles.mjs; the TypeScript parser is passed in, so
// this module bundles without it.

import type * as TS from "typescript";

export interface SourceText {
  /** An absolute path, ending in .ts or .tsx. */
  path: string;
  text: string;
}

export interface ImportCycle {
  /** The modules of one strongly connected component, sorted. */
  modules: string[];
  /** One shortest cycle through the first of them, ending where it starts. */
  chain: string[];
}

/** The module specifiers one source imports, in every form listed above. */
export function importedSpecifiers(ts: typeof TS, fileName: string, text: string): string[] {
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
  const found: string[] = [];
  const visit = (node: TS.Node): void => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [arg] = node.arguments;
      if (arg && ts.isStringLiteralLike(arg)) found.push(arg.text);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push(node.argument.literal.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

function dirname(p: string): string {
  return p.slice(0, Math.max(0, p.lastIndexOf("/")));
}

function normalise(p: string): string {
  const out: string[] = [];
  for (const part of p.split("/")) {
    if (part === "..") out.pop();
    else if (part !== "." && part !== "") out.push(part);
  }
  return `/${out.join("/")}`;
}

/** The module a relative specifier names, among the known ones; null for packages and files outside. */
export function resolveLocal(from: string, specifier: string, known: ReadonlySet<string>): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = normalise(`${dirname(from)}/${specifier}`);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`]) {
    if (known.has(candidate)) return candidate;
  }
  return null;
}

/** Strongly connected components of more than one module, or a module importing itself (Tarjan). */
export function stronglyConnected(graph: ReadonlyMap<string, ReadonlySet<string>>): string[][] {
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const components: string[][] = [];
  const connect = (v: string): void => {
    index.set(v, next);
    low.set(v, next);
    next += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        connect(w);
        low.set(v, Math.min(low.get(v) as number, low.get(w) as number));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v) as number, index.get(w) as number));
    }
    if (low.get(v) !== index.get(v)) return;
    const component: string[] = [];
    for (;;) {
      const w = stack.pop() as string;
      onStack.delete(w);
      component.push(w);
      if (w === v) break;
    }
    if (component.length > 1 || graph.get(v)?.has(v)) components.push(component.sort());
  };
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) connect(v);
  return components;
}

function shortestCycle(graph: ReadonlyMap<string, ReadonlySet<string>>, modules: readonly string[]): string[] {
  const members = new Set(modules);
  const start = modules[0] as string;
  const previous = new Map<string, string | null>([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const v = queue.shift() as string;
    for (const w of graph.get(v) ?? []) {
      if (!members.has(w)) continue;
      if (w === start) {
        const chain = [start];
        for (let at: string | null = v; at !== null && at !== start; at = previous.get(at) ?? null) chain.unshift(at);
        chain.unshift(start);
        return chain;
      }
      if (!previous.has(w)) {
        previous.set(w, v);
        queue.push(w);
      }
    }
  }
  return [start, start];
}

/** The import graph of the sources and every cycle in it. */
export function findImportCycles(ts: typeof TS, sources: readonly SourceText[]): ImportCycle[] {
  const known = new Set(sources.map((s) => s.path));
  const graph = new Map<string, Set<string>>();
  for (const source of sources) {
    const edges = new Set<string>();
    for (const specifier of importedSpecifiers(ts, source.path, source.text)) {
      const target = resolveLocal(source.path, specifier, known);
      if (target) edges.add(target);
    }
    graph.set(source.path, edges);
  }
  return stronglyConnected(graph).map((modules) => ({ modules, chain: shortestCycle(graph, modules) }));
}
