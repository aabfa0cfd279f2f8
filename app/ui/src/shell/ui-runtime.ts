// The shared runtime chunk that both documents load: the component library and
// the IPC bridge (with the contract's facts, which it and the pages read). Built as an entry with a fixed signature, so its content, and
// with it its content-derived name, is the same in both document builds.
export * from 'preact';
export * from 'preact/hooks';
export * from 'preact/jsx-runtime';
export { invoke } from './ipc';
export { installDragRegions } from './dragRegion';
export { default as contract } from '@contract';
