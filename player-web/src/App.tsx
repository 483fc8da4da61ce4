// The root component; the screens are drawn into it as they arrive.
export function App() {
  return <div className="app" />;
}
