// Display: which status items the header and the tab overview show, with a preview.
import { save, useConfig } from './controls';
import { HEADER_ITEMS, headerItemLabel, toggleHeaderItem } from './settingsText';

export function DisplayTab() {
  const items = useConfig('headerDisplayItems') ?? [];
  return (
    <div className="flex flex-col gap-3">
      <div>
        <h3 className="text-sm font-medium text-primary">Header Display Items</h3>
        <p className="mt-1 text-xs text-muted">
          Select which items to show in the header bar and All Sessions view. These items are updated in real-time from
          Claude Code.
        </p>
      </div>
      <div className="flex flex-col">
        {HEADER_ITEMS.map(([id, label, description]) => (
          <label
            key={id}
            className="flex cursor-pointer items-start gap-2 rounded px-1 py-1.5 hover:bg-hover"
            data-header-item={id}
          >
            <input
              type="checkbox"
              checked={items.includes(id)}
              onChange={(e) => save({ headerDisplayItems: toggleHeaderItem(items, id, e.target.checked) })}
              className="mt-0.5 accent-blue"
            />
            <span className="flex flex-col">
              <span className="text-sm text-primary">{label}</span>
              <span className="text-xs text-muted">{description}</span>
            </span>
          </label>
        ))}
      </div>
      <div>
        <h3 className="text-sm font-medium text-primary">Preview</h3>
        <div className="mt-2 flex flex-wrap gap-1.5" data-testid="header-preview">
          {items.length === 0 ? (
            <span className="text-xs text-muted">No items selected</span>
          ) : (
            items.map((id) => (
              <span key={id} className="rounded bg-active px-2 py-0.5 text-xs text-primary">
                {headerItemLabel(id)}
              </span>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
