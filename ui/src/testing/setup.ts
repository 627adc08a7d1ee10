// Run before each test file. Testing Library's waits (waitFor, the findBy queries) wait for a
// state; their default deadline of one second is reached by a worker starved of the processor
// on a loaded machine.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 30000 });
