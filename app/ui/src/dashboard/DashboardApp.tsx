export function DashboardApp() {
  return <div class="orb-desktop-environment" />;
}
