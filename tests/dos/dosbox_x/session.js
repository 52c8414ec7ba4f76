// Runs one DOSBox-X session headless under Node.js (DOSBox-X for WebAssembly,
// from the npm package emulators installed beside this file): the files of a
// folder become drive C:, the configuration's [autoexec] runs, and once the
// console shows a line "@@END" the console's text and drive C:'s files are
// written to the result folder (CONSOLE.TXT and C/).
// A console line "@@BREAK MS" has Ctrl-Break pressed MS ms later.
// Usage: node session.js CONF DRIVE_DIR RESULT_DIR TIMEOUT_S
// Exits 0 after "@@END"; 2 when the emulator ended, failed or timed out
// before it (CONSOLE.TXT then holds what the console showed).
"use strict";
const fs = require("fs");
const path = require("path");

const [confPath, driveDir, resultDir, timeoutSeconds] = process.argv.slice(2);
const KEY_CTRL = 341;  // the package's key codes
const KEY_PAUSE = 284;  // Pause with Ctrl is Break
const KEY_HOLD_MS = 100;
const FIRST_KEY_MS = 2000;  // a key pressed in the emulator's first 1.5 s can hang it

require("emulators");
const emulators = global.emulators;
emulators.pathPrefix = path.dirname(require.resolve("emulators")) + "/";

let consoleText = "";
const started = Date.now();

function writeConsole() {
  fs.mkdirSync(resultDir, {recursive: true});
  fs.writeFileSync(path.join(resultDir, "CONSOLE.TXT"), consoleText);
}

function giveUp(why) {
  writeConsole();
  process.stderr.write(`DOSBox-X session ${confPath}: ${why}\n`);
  process.exit(2);
}

// A copy of each file: a Buffer may share a larger pool, which would go in whole.
function driveFiles() {
  return fs.readdirSync(driveDir).map((name) => ({
    path: name, contents: new Uint8Array(fs.readFileSync(path.join(driveDir, name))),
  }));
}

// Every file below the node of the emulator's tree, as a path from its root.
function filePaths(node, folder) {
  if (node.nodes === null) return [folder + node.name];
  const inside = node.name === "." ? "" : folder + node.name + "/";
  return node.nodes.flatMap((child) => filePaths(child, inside));
}

async function collect(session) {
  for (const file of filePaths(await session.fsTree(), "")) {
    if (file.startsWith(".jsdos/")) continue;  // the package's own configuration
    const target = path.join(resultDir, "C", file);
    fs.mkdirSync(path.dirname(target), {recursive: true});
    fs.writeFileSync(target, await session.fsReadFile(file));
  }
  writeConsole();
}

function pressBreak(session) {
  session.sendKeyEvent(KEY_CTRL, true);
  session.sendKeyEvent(KEY_PAUSE, true);
  setTimeout(() => {
    session.sendKeyEvent(KEY_PAUSE, false);
    session.sendKeyEvent(KEY_CTRL, false);
  }, KEY_HOLD_MS);
}

setTimeout(() => giveUp(`no @@END within ${timeoutSeconds} s`), timeoutSeconds * 1000).unref();

(async () => {
  const conf = fs.readFileSync(confPath, "utf8");
  const session = await emulators.dosboxXNode([conf, ...driveFiles()]);
  let ended = false;
  session.events().onStdout((text) => {
    consoleText += text;
    const pressing = /^@@BREAK (\d+)/.exec(text);
    if (pressing) {
      const wait = Math.max(Number(pressing[1]), FIRST_KEY_MS - (Date.now() - started));
      setTimeout(() => pressBreak(session), wait);
    }
    if (text.startsWith("@@END") && !ended) {
      ended = true;
      collect(session).then(() => process.exit(0), (error) => giveUp(`collecting: ${error}`));
    }
  });
  session.events().onExit(() => ended || giveUp("the emulator ended before @@END"));
})().catch((error) => giveUp(`${error}`));
