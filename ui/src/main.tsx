import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { bridge, testHooksWanted } from './bridge';
import { createPlatformAdapter, setPlatformAdapter } from './platform/adapter';
import { useAppStore } from './store/appStore';
import './styles.css';
import { installTestHook } from './terminal/registry';

setPlatformAdapter(createPlatformAdapter(bridge, { shellInForce: () => useAppStore.getState().config.defaultShell }));

if (testHooksWanted) installTestHook();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
