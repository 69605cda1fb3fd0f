"use strict";
// The processes a UI benchmark starts (browser test hosts, the test relay).
// Each is watched from the moment it is spawned: one that ends before it is
// asked to (a crash while starting, a signal later) is reported at once with
// its name and how it ended, and makes the run's status 1; so does one that
// does not exit with status 0 when stopped. A stop never waits for an exit
// that has already happened.

const { spawn } = require("node:child_process");
const readline = require("node:readline");

const STOP_PATIENCE_MS = 10_000;

/** "was killed by SIGSEGV", "exited with status 3", or why it could not start. */
function howEnded({ code, signal, error }) {
  if (error) return `could not start (${error.message})`;
  return signal ? `was killed by ${signal}` : `exited with status ${code}`;
}

/**
 * Spawns `bin` with standard input and output piped (standard error is
 * passed through). `name` names it in messages, `script` prefixes them.
 * The child gets `ended`, a promise of {code, signal} (or {error}) that
 * settles once it has exited, however early.
 */
function startChild(script, name, bin, args, options = {}) {
  const child = spawn(bin, args, { stdio: ["pipe", "pipe", "inherit"], ...options });
  child.benchName = name;
  child.stopAsked = false;
  child.endedUnasked = false;
  // A child that is gone makes writing to (or closing) its input fail; that
  // is told by its exit, not by an unhandled error here.
  child.stdin.on("error", () => undefined);
  child.ended = new Promise((resolve) => {
    const settle = (how) => {
      if (!child.stopAsked) {
        child.endedUnasked = true;
        console.error(`${script}: ${name} ${howEnded(how)} before it was asked to stop`);
        process.exitCode = 1;
      }
      resolve(how);
    };
    child.once("exit", (code, signal) => settle({ code, signal }));
    child.once("error", (error) => settle({ error }));
  });
  return child;
}

/**
 * The first line of the child's standard output that `accept` takes.
 * Rejects when the child ends first (saying how) or after `timeoutMs`.
 */
function firstLine(child, accept, timeoutMs) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`${child.benchName} did not get ready in ${timeoutMs / 1000} s`)),
      timeoutMs,
    );
    child.ended.then((how) => {
      clearTimeout(timer);
      reject(new Error(`${child.benchName} ${howEnded(how)} before it was ready`));
    });
    readline.createInterface({ input: child.stdout }).on("line", (line) => {
      if (!accept(line)) return;
      clearTimeout(timer);
      resolve(line);
    });
  });
}

/**
 * Ends the child by closing its standard input (SIGKILL after `patienceMs`,
 * 10 s unless given) and waits for its exit. Returns what went wrong, or
 * null when it exited with status 0 once asked; a death before the stop was
 * reported when it happened.
 */
async function stopChild(child, patienceMs = STOP_PATIENCE_MS) {
  const alreadyAsked = child.stopAsked;
  child.stopAsked = true;
  let killed = false;
  let timer = null;
  if (!alreadyAsked && child.exitCode === null && child.signalCode === null) {
    child.stdin.end();
    timer = setTimeout(() => {
      killed = true;
      child.kill("SIGKILL");
    }, patienceMs);
  }
  const how = await child.ended;
  clearTimeout(timer);
  if (child.endedUnasked || alreadyAsked) return null;
  if (killed) return `${child.benchName} did not stop within ${patienceMs / 1000} s of its input closing`;
  if (how.error || how.signal || how.code !== 0) return `${child.benchName} ${howEnded(how)} when stopped`;
  return null;
}

/**
 * Stops every child at once. Each problem is written to standard error and
 * sets the process's status to 1; true when every child ended cleanly
 * (including those that had ended unasked: false then).
 */
async function stopAll(script, children, patienceMs = STOP_PATIENCE_MS) {
  const problems = (await Promise.all(children.map((c) => stopChild(c, patienceMs)))).filter(Boolean);
  for (const problem of problems) console.error(`${script}: ${problem}`);
  const clean = problems.length === 0 && !children.some((c) => c.endedUnasked);
  if (!clean) process.exitCode = 1;
  return clean;
}

module.exports = { startChild, firstLine, stopChild, stopAll, howEnded };
