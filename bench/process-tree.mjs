// A process and its descendants, read from /proc: who they are, the CPU they take over an
// interval and the memory they hold (PSS, so pages shared between them count once).
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, readSync, readdirSync, readlinkSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(') ') + 2).split(' ');
  // After "pid (comm) ": state is field 3 of the full line, ppid 4, utime 14, stime 15.
  return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
}

/** What a process of the tree is: the root, a WebKit helper, another process of the root's own program, or a Chromium process type. */
function kindOf(pid, rootPid) {
  if (pid === rootPid) return 'main';
  // Chromium's helpers rewrite their command line as one string joined by spaces.
  const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
  if (argv[0].includes('WebKitWebProcess')) return 'web';
  if (argv[0].includes('WebKitNetworkProcess')) return 'network';
  if (/python[\d.]*$/.test(argv[0])) return 'server';
  const type = argv.find((arg) => arg.startsWith('--type='));
  if (!type) return readlinkSync(`/proc/${pid}/exe`) === readlinkSync(`/proc/${rootPid}/exe`) ? 'host' : 'other';
  const subtype = argv.find((arg) => arg.startsWith('--utility-sub-type='));
  return subtype ? `utility ${subtype.split('.').pop()}` : type.slice('--type='.length);
}

/** The root and its descendants, each as { pid, kind }. */
export function processTree(rootPid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      parents.set(Number(name), stat(name).ppid);
    } catch {
      /* gone meanwhile */
    }
  }
  const tree = [rootPid];
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (tree.includes(ppid) && !tree.includes(pid)) {
        tree.push(pid);
        grew = true;
      }
    }
  }
  return tree.flatMap((pid) => {
    try {
      return [{ pid, kind: kindOf(pid, rootPid) }];
    } catch {
      return [];
    }
  });
}

/** Each thread of the process: how many times it went to sleep and was woken, by thread id. */
function wakeupsOf(pid) {
  const counts = new Map();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      counts.set(task, Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8'))[1]));
    } catch {
      /* the thread ended meanwhile */
    }
  }
  return counts;
}

/** `read(pid)` for each process of the tree still there, by pid. */
function byPid(tree, read) {
  const values = new Map();
  for (const { pid } of tree) {
    try {
      values.set(pid, read(pid));
    } catch {
      /* gone meanwhile */
    }
  }
  return values;
}

const ticksOf = (tree) => byPid(tree, (pid) => stat(pid).ticks);

/**
 * CPU of the tree over `seconds`, in percent of one core: { total, byKind, wakeups }, where
 * `wakeups` counts a second's wake-ups of all the tree's threads (on a virtual machine each
 * costs the host too, so a tree at rest should sleep long).
 * The tree is read again at the end, so helpers started meanwhile count from then.
 */
export async function measureCpu(rootPid, seconds) {
  const startTree = processTree(rootPid);
  const before = ticksOf(startTree);
  const wokenBefore = byPid(startTree, wakeupsOf);
  const started = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const tree = processTree(rootPid);
  const after = ticksOf(tree);
  const wokenAfter = byPid(tree, wakeupsOf);
  const wall = Number(process.hrtime.bigint() - started) / 1e9;
  const byKind = {};
  let total = 0;
  let woken = 0;
  for (const { pid, kind } of tree) {
    if (!after.has(pid)) continue;
    const percent = ((after.get(pid) - (before.get(pid) ?? after.get(pid))) / TICKS_PER_SECOND / wall) * 100;
    byKind[kind] = (byKind[kind] ?? 0) + percent;
    total += percent;
    // A thread started meanwhile counts from its start; one that ended meanwhile is not counted.
    const threadsBefore = wokenBefore.get(pid);
    if (threadsBefore) for (const [thread, count] of wokenAfter.get(pid) ?? []) woken += count - (threadsBefore.get(thread) ?? 0);
  }
  return { total, byKind, wakeups: woken / wall };
}

/** Proportional set size of the tree in MB: { total, byKind }. */
export function measurePss(rootPid) {
  const byKind = {};
  let total = 0;
  for (const { pid, kind } of processTree(rootPid)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const megabytes = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]) / 1024;
      byKind[kind] = (byKind[kind] ?? 0) + megabytes;
      total += megabytes;
    } catch {
      /* gone meanwhile */
    }
  }
  return { total, byKind };
}

const PAGE = 4096;

/**
 * The tree's resident pages counted once each, in MB: { total, byKind } (a page goes to the
 * first process of the tree that maps it). Unlike PSS it does not move with whoever else on
 * the machine maps the same libraries. Reads /proc/<pid>/pagemap, whose frame numbers only
 * root sees; elsewhere null.
 */
export function measureDistinct(rootPid) {
  const seen = new Set();
  const byKind = {};
  for (const { pid, kind } of processTree(rootPid)) {
    let fd;
    try {
      const smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8');
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
      for (const [, start, end, rss] of smaps.matchAll(/^([0-9a-f]+)-([0-9a-f]+) [^\n]*\n(?:(?![0-9a-f]+-)[^\n]*\n)*?Rss:\s+(\d+) kB/gm)) {
        if (rss === '0') continue;
        const first = Number.parseInt(start, 16) / PAGE;
        const entries = Buffer.alloc((Number.parseInt(end, 16) / PAGE - first) * 8);
        readSync(fd, entries, 0, entries.length, first * 8);
        for (let i = 0; i < entries.length; i += 8) {
          const entry = entries.readBigUInt64LE(i);
          if (!(entry >> 63n)) continue; // not present
          const frame = entry & ((1n << 55n) - 1n);
          if (frame === 0n) return null; // frame numbers hidden: not root
          if (seen.has(frame)) continue;
          seen.add(frame);
          byKind[kind] = (byKind[kind] ?? 0) + PAGE / 1048576;
        }
      }
    } catch {
      /* gone meanwhile */
    } finally {
      if (fd !== undefined) closeSync(fd);
    }
  }
  return { total: (seen.size * PAGE) / 1048576, byKind };
}

/**
 * Memory of each process of the tree, in MB: { pid, kind, pss, uss, privateDirty, swap }.
 * USS (private clean + private dirty) is what the process alone maps. Its clean part still
 * moves with the machine (a library page counts as private while no other process maps it);
 * private dirty, the process's own writes, moves only with its allocations: a leak grows it.
 */
export function measureMemory(rootPid) {
  const field = (rollup, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0) / 1024;
  return processTree(rootPid).flatMap(({ pid, kind }) => {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const privateDirty = field(rollup, 'Private_Dirty');
      return [{ pid, kind, pss: field(rollup, 'Pss'), uss: field(rollup, 'Private_Clean') + privateDirty, privateDirty, swap: field(rollup, 'Swap') }];
    } catch {
      return []; // gone meanwhile, or a zombie without mappings
    }
  });
}

/** Ends the tree: the root first, then whatever of its descendants outlived it. */
export async function killTree(rootPid) {
  const tree = processTree(rootPid);
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    for (const { pid } of tree) {
      try {
        process.kill(pid, signal);
      } catch {
        /* already gone */
      }
    }
    await sleep(300);
  }
}
