import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { bridge, testHooksWanted } from './bridge';
import { createPlatformAdapter, setPlatformAdapter } from './platform/adapter';
import { useAppStore } from './store/appStore';
import './styles.css';
import { installTestHook } from './terminal/registry';
import { startUpdateChecks } from './updater/updates';

setPlatformAdapter(createPlatformAdapter(bridge, { shellInForce: () => useAppStore.getState().config.defaultShell }));

if (testHooksWanted) installTestHook();

// Before the page renders: a silent check now, then every hour.
startUpdateChecks(bridge);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
