// The records the page receives from the back end and hands to it (contract.ts: the back end's
// own, with what the page reads otherwise), and the platform services' own.
export type * from './contract';

// A change notice of the platform's file watcher.
export interface WatchNotice {
  kind: 'create' | 'modify' | 'remove' | 'other';
  paths: string[];
}

export type Unsubscribe = () => void;
