// The status items of `headerDisplayItems` for one tab, in the stored order: in the header
// (labels, the model selector) or on a tab-overview card (one "Label: value" line each).
import type { ReactNode } from 'react';
import { useAppStore } from '../../store/appStore';
import type { Tab } from '../../store/types';
import { Icon } from '../Icon';
import { runInActiveTerminal } from '../run';
import {
  contextBar,
  formatCost,
  formatCount,
  formatDuration,
  formatFolder,
  inputTokens,
  MODELS,
  statusNumbers,
  statusTexts,
} from './format';

const BAR_CLASS = { red: 'bg-red', yellow: 'bg-yellow', green: 'bg-green' } as const;

export function ContextBar({ percent }: { percent: number }) {
  const bar = contextBar(percent);
  return (
    <span className="flex items-center gap-1.5">
      <span className="progress-track relative inline-block h-1 w-16 overflow-hidden rounded-full">
        <span
          className={`absolute inset-y-0 left-0 rounded-full ${BAR_CLASS[bar.color]}`}
          style={{ width: `${bar.fill}%` }}
        />
      </span>
      <span className="tabular-nums">{bar.label}</span>
    </span>
  );
}

function Lines({ added, removed }: { added: number; removed: number }) {
  return (
    <span className="tabular-nums">
      <span className="text-green">+{added}</span> <span className="text-red">-{removed}</span>
    </span>
  );
}

function ModelSelector() {
  const model = useAppStore((s) => s.model);
  return (
    <label className="no-drag relative flex items-center gap-1 rounded px-1.5 py-0.5 text-primary hover:bg-hover">
      <select
        aria-label="Model"
        value={model}
        onChange={(e) => runInActiveTerminal('setModel', useAppStore.getState().setModel(e.target.value))}
        className="cursor-pointer appearance-none rounded-sm bg-transparent pr-4 text-xs outline-none focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-solid focus-visible:outline-blue"
      >
        {!MODELS.some((m) => m.id === model) && <option value={model}>{model}</option>}
        {MODELS.map((m) => (
          <option key={m.id} value={m.id} className="bg-card text-primary">
            {m.label}
          </option>
        ))}
      </select>
      <span className="pointer-events-none absolute right-1">
        <Icon name="chevron-down" size={12} />
      </span>
    </label>
  );
}

interface Item {
  id: string;
  label: string;
  value: ReactNode;
  title?: string;
}

// One entry per shown item; an unknown id or a missing folder gives nothing.
function items(ids: string[], tab: Tab | undefined, where: 'header' | 'overview'): Item[] {
  const s = tab?.statusData;
  const out: Item[] = [];
  for (const id of ids) {
    switch (id) {
      case 'context':
        // The overview card shows the bar without a label.
        out.push({
          id,
          label: where === 'header' ? 'Context' : '',
          value: <ContextBar percent={tab?.contextUsage ?? 0} />,
        });
        break;
      case 'cost':
        out.push({ id, label: 'Cost', value: formatCost(statusNumbers.cost(s)) });
        break;
      case 'model':
        if (where === 'header') out.push({ id, label: '', value: <ModelSelector /> });
        else if (statusTexts.modelName(s)) out.push({ id, label: 'Model', value: statusTexts.modelName(s) });
        break;
      case 'tokens':
        out.push({ id, label: 'Tokens', value: formatCount(inputTokens(s)) });
        break;
      case 'duration':
        out.push({ id, label: 'Duration', value: formatDuration(statusNumbers.duration(s)) });
        break;
      case 'lines':
        out.push({
          id,
          label: 'Lines',
          value: <Lines added={statusNumbers.added(s)} removed={statusNumbers.removed(s)} />,
        });
        break;
      case 'currentDir':
      case 'projectDir': {
        const dir = id === 'currentDir' ? statusTexts.currentDir(s) : statusTexts.projectDir(s);
        if (dir) out.push({ id, label: id === 'currentDir' ? 'Dir' : 'Project', value: formatFolder(dir), title: dir });
        break;
      }
    }
  }
  return out;
}

export function HeaderStatusItems({ tab }: { tab: Tab | undefined }) {
  const ids = useAppStore((s) => s.config.headerDisplayItems);
  return (
    // One row as tall as an item: items that do not fit beside the buttons wrap onto a second
    // row below it, which is clipped, so an item shows whole or not at all.
    <div
      className="flex h-6 min-w-0 flex-1 flex-wrap items-center gap-x-4 gap-y-6 overflow-hidden text-xs text-secondary"
      data-testid="header-status"
    >
      {items(ids, tab, 'header').map((it) => (
        <span key={it.id} className="no-drag flex shrink-0 items-center gap-1.5" title={it.title} data-item={it.id}>
          {it.label && <span className="text-muted">{it.label}</span>}
          <span className="text-primary">{it.value}</span>
        </span>
      ))}
    </div>
  );
}

export function OverviewStatusItems({ tab }: { tab: Tab }) {
  const ids = useAppStore((s) => s.config.headerDisplayItems);
  return (
    <div className="flex flex-col gap-0.5 text-xs text-secondary">
      {items(ids, tab, 'overview').map((it) => (
        <div key={it.id} className="flex gap-1 truncate" title={it.title} data-item={it.id}>
          {it.label && <span className="text-muted">{it.label}:</span>}
          <span className="truncate text-primary">{it.value}</span>
        </div>
      ))}
    </div>
  );
}
