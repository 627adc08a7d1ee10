import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { backendAdapter, setPlatformAdapter } from './platform/adapter';
import './styles.css';

setPlatformAdapter(backendAdapter);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
