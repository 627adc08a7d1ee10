// The Claude tab's sections, top to bottom.
import { useAppStore } from '../../store/appStore';
import { AgentTeamsSection } from './sections/AgentTeamsSection';
import { DirectoriesSection } from './sections/DirectoriesSection';
import {
  AgentsSection,
  HooksSection,
  McpSection,
  PermissionsSection,
  PluginsSection,
  SkillsSection,
} from './sections/ListSections';
import { SessionsSection } from './sections/SessionsSection';

export function SectionList() {
  const teams = useAppStore((s) => Boolean(s.config.enableAgentTeams));
  return (
    <div className="flex flex-col">
      <SessionsSection />
      <DirectoriesSection />
      {teams && <AgentTeamsSection />}
      <SkillsSection />
      <McpSection />
      <AgentsSection />
      <PluginsSection />
      <PermissionsSection />
      <HooksSection />
    </div>
  );
}
