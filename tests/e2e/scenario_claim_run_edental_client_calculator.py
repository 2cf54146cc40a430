"""e2e_claim-run-edental-client with every program of the practice pricing by the NHS
fee calculator's stand-in (registered at the set-up, the desks and the server, no
legacy switch anywhere): scenario_claim_run_edental_client.py says what it does."""

from scenario_claim_run_edental_client import run_priced_by


def run(build):
    run_priced_by(build, "calculator")
